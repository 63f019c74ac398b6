#include "native/gtk/src/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace velk::native::gtk {
namespace {

constexpr int kIoTimeoutMs = 2000;
constexpr char kSocketName[] = "instance.sock";

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Ours, a real directory (not a link), and exactly 0700; created when missing.
bool private_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

bool peer_is_us(int fd) {
  struct ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, kIoTimeoutMs);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads to the end of the stream; nothing when it is longer than the cap.
std::optional<std::string> read_capped(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > kMaxHandoverBytes) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

enum class HandOver { delivered, nobody_listens, failed };

HandOver hand_over(const sockaddr_un& addr, std::string_view message) {
  // Refused before connecting: a connection closed without a message would
  // reach the running instance as an empty hand-over.
  if (message.size() > kMaxHandoverBytes) return HandOver::failed;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return HandOver::failed;
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return errno == ECONNREFUSED || errno == ENOENT ? HandOver::nobody_listens : HandOver::failed;
  }
  if (!peer_is_us(fd.fd)) return HandOver::failed;
  if (!write_all(fd.fd, message)) return HandOver::failed;
  ::shutdown(fd.fd, SHUT_WR);
  // The instance answers one byte once it has taken the message.
  char ack = 0;
  if (!wait_for(fd.fd, POLLIN) || ::recv(fd.fd, &ack, 1, 0) != 1) return HandOver::failed;
  return HandOver::delivered;
}

// A leftover socket of an instance that ended without removing it.
void remove_stale_socket(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
}

}  // namespace

std::filesystem::path single_instance_directory(const char* xdg_runtime_dir, std::string_view bundle_id) {
  if (xdg_runtime_dir != nullptr && *xdg_runtime_dir == '/') {
    return std::filesystem::path(xdg_runtime_dir) / std::string(bundle_id);
  }
  return std::filesystem::path("/tmp") / (std::string(bundle_id) + "-" + std::to_string(::geteuid()));
}

struct SingleInstance::Impl {
  Fd listener;
  int wake[2] = {-1, -1};
  std::filesystem::path socket_path;
  OnHandover on_handover;
  std::thread thread;

  ~Impl() {
    if (wake[1] >= 0) {
      const char stop = 1;
      [[maybe_unused]] const auto written = ::write(wake[1], &stop, 1);
    }
    if (thread.joinable()) thread.join();
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
    ::unlink(socket_path.c_str());
  }

  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener.fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      Fd client(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.fd < 0) continue;
      if (!peer_is_us(client.fd)) continue;
      auto message = read_capped(client.fd);
      // A start that connected and gave up sends nothing; that is no hand-over.
      if (!message || message->empty()) continue;
      if (on_handover) on_handover(std::move(*message));
      const char ack = 1;
      write_all(client.fd, std::string_view(&ack, 1));
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

InstanceClaim SingleInstance::claim(const std::filesystem::path& directory, std::string_view message,
                                    OnHandover on_handover, std::unique_ptr<SingleInstance>& out) {
  if (!private_directory(directory)) return InstanceClaim::unsafe_place;
  const auto path = directory / kSocketName;
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return InstanceClaim::failed;
  // Two attempts: a start that loses the race to bind finds the winner listening.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (hand_over(addr, message)) {
      case HandOver::delivered:
        return InstanceClaim::handed_over;
      case HandOver::failed:
        return InstanceClaim::failed;
      case HandOver::nobody_listens:
        break;
    }
    remove_stale_socket(path);
    auto impl = std::make_unique<Impl>();
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (impl->listener.fd < 0) return InstanceClaim::failed;
    if (::bind(impl->listener.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (errno == EADDRINUSE) continue;
      return InstanceClaim::failed;
    }
    impl->socket_path = path;
    if (::listen(impl->listener.fd, 8) != 0 || ::pipe2(impl->wake, O_CLOEXEC) != 0) return InstanceClaim::failed;
    impl->on_handover = std::move(on_handover);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->serve(); });
    out.reset(new SingleInstance(std::move(impl)));
    return InstanceClaim::primary;
  }
  return InstanceClaim::failed;
}

}  // namespace velk::native::gtk
