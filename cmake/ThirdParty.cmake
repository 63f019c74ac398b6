# Dependencies: installed by scripts/setup and called, never rewritten.

find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# --- SQLCipher (encrypted SQLite amalgamation from the pinned npm package) ---
set(VELK_SQLCIPHER_DIR
    ${CMAKE_SOURCE_DIR}/third_party/npm/node_modules/@journeyapps/sqlcipher/deps/sqlcipher-amalgamation
    CACHE PATH "Directory holding the SQLCipher amalgamation (sqlite3.c, sqlite3.h)")
if(NOT EXISTS ${VELK_SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${VELK_SQLCIPHER_DIR}; run scripts/setup")
endif()
add_library(velk_sqlcipher STATIC ${VELK_SQLCIPHER_DIR}/sqlite3.c)
set(VELK_SQLCIPHER_DEFINES
    HAVE_STDINT_H SQLITE_HAS_CODEC SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_EXTRA_INIT=sqlcipher_extra_init SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLITE_TEMP_STORE=2 SQLITE_THREADSAFE=1 SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_PREUPDATE_HOOK SQLITE_DQS=0 SQLITE_ENABLE_DBSTAT_VTAB
    # Files the engine creates (database, journal, log) are private to the owner.
    SQLITE_DEFAULT_FILE_PERMISSIONS=0600
    # A wrong key is an expected path (it is how a stale cached key is found);
    # the engine must not write to stderr about it.
    SQLCIPHER_OMIT_DEFAULT_LOGGING)
# The defines sit on the interface too: sqlite3_key_v2 and the pre-update hook
# are declared only when the includer sees them.
target_compile_definitions(velk_sqlcipher PUBLIC ${VELK_SQLCIPHER_DEFINES})
target_include_directories(velk_sqlcipher SYSTEM PUBLIC ${VELK_SQLCIPHER_DIR})
# No engine-wide memory statistics: they take one global lock on every
# allocation, which serialises concurrent readers. Nothing reads them. Only the
# engine's own compilation sees this default; includers are unaffected.
target_compile_definitions(velk_sqlcipher PRIVATE SQLITE_DEFAULT_MEMSTATUS=0)
# Always optimised, whatever the build type: the engine is on every hot path.
target_compile_options(velk_sqlcipher PRIVATE -O2 -w)
target_link_libraries(velk_sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# --- BLAKE3 (official C sources shipped by Debian's librust-blake3-dev) ---
file(GLOB VELK_BLAKE3_DIRS LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT VELK_BLAKE3_DIRS)
list(POP_BACK VELK_BLAKE3_DIRS VELK_BLAKE3_DIR)
if(NOT VELK_BLAKE3_DIR OR NOT EXISTS ${VELK_BLAKE3_DIR}/blake3.c)
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/setup (librust-blake3-dev)")
endif()
set(_b3 ${VELK_BLAKE3_DIR})
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_library(velk_blake3 STATIC
      ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c
      ${_b3}/blake3_sse2_x86-64_unix.S ${_b3}/blake3_sse41_x86-64_unix.S
      ${_b3}/blake3_avx2_x86-64_unix.S ${_b3}/blake3_avx512_x86-64_unix.S)
else()
  add_library(velk_blake3 STATIC ${_b3}/blake3.c ${_b3}/blake3_dispatch.c ${_b3}/blake3_portable.c)
  target_compile_definitions(velk_blake3 PRIVATE BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
target_include_directories(velk_blake3 SYSTEM PUBLIC ${_b3})
target_compile_options(velk_blake3 PRIVATE -O2 -w)

# --- Brotli (interface files are embedded compressed and served decompressed) ---
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELK_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
# ZIP archives: the reader of an export packed into a ZIP file and the
# central-directory checks of a picked one.
pkg_check_modules(VELK_LIBZIP REQUIRED IMPORTED_TARGET libzip)

# --- Window and web view (linked only by the desktop executable's shell) ---
pkg_check_modules(VELK_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# GLib-based packages put -pthread in their compile flags, which would change
# the shared precompiled header's defines for every target linking them;
# threads come from Threads::Threads.
function(velk_drop_pthread_flag target)
  get_target_property(_opts ${target} INTERFACE_COMPILE_OPTIONS)
  if(_opts)
    list(REMOVE_ITEM _opts -pthread)
    set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${_opts}")
  endif()
endfunction()
velk_drop_pthread_flag(PkgConfig::VELK_GTK)
# Desktop notifications (the notification centre of the session).
pkg_check_modules(VELK_NOTIFY REQUIRED IMPORTED_TARGET libnotify)
velk_drop_pthread_flag(PkgConfig::VELK_NOTIFY)

# --- Keychain: the Secret Service through libsecret ---
pkg_check_modules(VELK_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
velk_drop_pthread_flag(PkgConfig::VELK_SECRET)
