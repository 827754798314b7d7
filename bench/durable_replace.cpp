// The least a durable in-place replace of many files costs on this machine, where no crash
// may leave a file half written (each new text is on the disk before its rename), for reading
// the figures of bench/many_files.sh: on several threads each file is read whole, a literal
// text replaced and the new text written to a temporary file beside it; then one syncfs
// makes every new text durable, the temporary files are renamed over the files, and a second
// syncfs makes the renames durable. It keeps nothing else of the file (no modification
// time, owner, extended attributes), checks nothing (no links, no other program at work),
// and is not safe to use on files that matter.
//
//   durable_replace THREADS SEARCH REPLACEMENT FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::string Replaced(std::string_view text, std::string_view search, std::string_view by) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(search, from)) != std::string_view::npos;
       from = at + search.size()) {
    out.append(text.substr(from, at - from)).append(by);
  }
  out.append(text.substr(from));
  return out;
}

// Writes the new text of `name` to its temporary file; false when nothing changes.
bool ReplaceOne(const std::string& name, std::string_view search, std::string_view by) {
  const int in = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail(name);
  struct stat st {};
  if (::fstat(in, &st) != 0) Fail(name);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(in, text.data() + got, text.size() - got);
    if (n <= 0) Fail(name);
    got += static_cast<std::size_t>(n);
  }
  ::close(in);
  const std::string out = Replaced(text, search, by);
  if (out == text) return false;
  const std::string temp = name + ".durable-replace";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (fd < 0) Fail(temp);
  for (std::size_t done = 0; done < out.size();) {
    const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
    if (n <= 0) Fail(temp);
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) Fail(temp);
  return true;
}

void SyncFileSystem(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) Fail(name);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: durable_replace THREADS SEARCH REPLACEMENT FILE...\n");
    return 2;
  }
  const auto threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
  const std::string_view search = argv[2], by = argv[3];
  const std::vector<std::string> names(argv + 4, argv + argc);
  std::vector<char> changed(names.size(), 0);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < names.size();)
        changed[i] = ReplaceOne(names[i], search, by);
    });
  }
  for (auto& worker : workers) worker.join();
  SyncFileSystem(names.front());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string temp = names[i] + ".durable-replace";
    if (changed[i] && ::rename(temp.c_str(), names[i].c_str()) != 0) Fail(names[i]);
  }
  SyncFileSystem(names.front());
  return 0;
}
