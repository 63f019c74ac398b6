# Compiler launcher, linker and job pools. Kept in one place so every target
# gets the same treatment.

find_program(VELK_CCACHE ccache)
if(VELK_CCACHE)
  # BASEDIR + NOHASHDIR make the cache independent of the checkout path, so a
  # fresh clone on the same machine (what CI builds) hits the cache.
  set(_launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${VELK_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

find_program(VELK_MOLD mold)
if(VELK_MOLD)
  add_link_options(-fuse-ld=mold)
else()
  find_program(VELK_LLD ld.lld)
  if(VELK_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# 24 GiB and no swap: bound the parallel compile and link jobs.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS velk_compile=24 velk_link=4)
set(CMAKE_JOB_POOL_COMPILE velk_compile)
set(CMAKE_JOB_POOL_LINK velk_link)

set(VELK_WARNINGS -Wall -Wextra -Wpedantic)
if(VELK_WERROR)
  list(APPEND VELK_WARNINGS -Werror)
endif()

# Sanitizer build (a separate build directory): AddressSanitizer and
# UndefinedBehaviorSanitizer on every target, the third-party engine included,
# so a fault found at a call into it points at the right frame. The first
# fault ends the process, so a test cannot pass over a finding.
option(VELK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VELK_TSAN "Build with ThreadSanitizer (for the store stress harness)" OFF)
if(VELK_SANITIZE AND VELK_TSAN)
  message(FATAL_ERROR "VELK_SANITIZE and VELK_TSAN exclude each other")
endif()
if(VELK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  list(APPEND VELK_WARNINGS -Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict
       -Wno-tsan)
endif()
if(VELK_SANITIZE)
  set(VELK_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${VELK_SANITIZE_FLAGS})
  add_link_options(${VELK_SANITIZE_FLAGS})
  # The instrumentation changes what GCC's flow analysis sees, and these
  # checks then report code that is sound, mostly inside the standard library
  # (std::function inside std::regex, memcpy bounds in string and vector
  # growth): known false positives of GCC 12 under -fsanitize. They stay on,
  # as errors, in the ordinary build, where they are reliable.
  list(APPEND VELK_WARNINGS -Wno-maybe-uninitialized -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict)
endif()
