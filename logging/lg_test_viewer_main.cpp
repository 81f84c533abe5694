// lg_test_viewer: a log viewer for end-to-end tests. Serves the pipe output's Unix socket or the
// TCP output's port on 127.0.0.1 and prints one line per packet received:
//   header hostname=<host> appname=<app>
//   entry <entry type code> [<session>] <title>
//   flow <flow type> <title>
// Usage: lg_test_viewer --unix PATH [--group NAME] | --tcp PORT   (runs until SIGTERM or SIGINT;
// with --tcp 0 it first prints "port <n>"). With --group the socket gets that group and mode 0660,
// so that a service of another user in the group can connect (the pipe output's "group" option).
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "logging/lg_test_viewer.h"

using parlevo::logging::testing::DecodedPacket;
using parlevo::logging::testing::DescribePacket;
using parlevo::logging::testing::TestViewer;

namespace {

// Connecting to a Unix socket takes write permission on it: members of the group get it.
void ShareWithGroup(const char* path, const char* group_name) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrnam_r(group_name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    throw std::runtime_error(std::string("no group ") + group_name);
  }
  if (::chown(path, static_cast<uid_t>(-1), found->gr_gid) != 0 || ::chmod(path, 0660) != 0) {
    throw std::runtime_error(std::string("cannot share ") + path + ": " + std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool unix_socket = argc >= 3 && std::strcmp(argv[1], "--unix") == 0;
  const bool grouped = unix_socket && argc == 5 && std::strcmp(argv[3], "--group") == 0;
  if (!(argc == 3 && (unix_socket || std::strcmp(argv[1], "--tcp") == 0)) && !grouped) {
    std::cerr << "usage: lg_test_viewer --unix PATH [--group NAME] | --tcp PORT\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the viewer's threads inherit the mask

  std::unique_ptr<TestViewer> viewer;
  try {
    viewer = unix_socket ? TestViewer::OnUnixSocket(argv[2])
                         : TestViewer::OnTcp(static_cast<uint16_t>(std::atoi(argv[2])));
    if (grouped) ShareWithGroup(argv[2], argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "lg_test_viewer: " << e.what() << "\n";
    return 1;
  }
  std::mutex output;
  viewer->SetOnPacket([&output](const DecodedPacket& packet) {
    std::lock_guard lock(output);
    std::cout << DescribePacket(packet) << std::endl;
  });
  if (std::strcmp(argv[1], "--tcp") == 0) {
    std::lock_guard lock(output);
    std::cout << "port " << viewer->Port() << std::endl;
  }
  int received = 0;
  sigwait(&signals, &received);
  viewer->Stop();
  return 0;
}
