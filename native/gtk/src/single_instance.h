#pragma once
// One desktop instance per user: the first start listens on a Unix socket
// in a private directory; a later start hands its message to it and ends.
// The directory must be ours and 0700 (created so when missing); the peer's
// uid is checked on both ends (SO_PEERCRED), and a hand-over is at most
// `kMaxHandoverBytes` long.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::native::gtk {

inline constexpr std::size_t kMaxHandoverBytes = 64 * 1024;

// "$XDG_RUNTIME_DIR/<bundle>", or "/tmp/<bundle>-<uid>" without that variable.
std::filesystem::path single_instance_directory(const char* xdg_runtime_dir, std::string_view bundle_id);

enum class InstanceClaim {
  primary,        // this process is the instance; the listener runs
  handed_over,    // another instance took the message; this one should end
  unsafe_place,   // the directory is not ours or not 0700: refused
  failed,         // the socket could not be set up
};

class SingleInstance {
 public:
  // Called on the listener's thread with each accepted hand-over's bytes.
  using OnHandover = std::function<void(std::string message)>;

  // Claims the instance in `directory`. When another instance listens there,
  // `message` is handed to it (the result is `handed_over`).
  static InstanceClaim claim(const std::filesystem::path& directory, std::string_view message, OnHandover on_handover,
                             std::unique_ptr<SingleInstance>& out);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velk::native::gtk
