// A scripted MCP server for tests: runs its arguments as steps, in order.
//
//   read            read one request line (its id becomes $ID), skipping notifications
//   init            read, then answer "initialize" with a plain result
//   reply:TEXT      write TEXT ($ID replaced) and a line feed
//   raw:HEX         write these bytes as they are
//   big:N           answer with a line of N bytes in all
//   serve           answer every request until the end of input (initialize,
//                   tools/list with one "echo" tool, tools/call echoing its params)
//   tools:N         serve, with N tools in the list (each with a small schema)
//   strict          serve as a strict server does: before the notification
//                   "notifications/initialized" every request but initialize and
//                   ping is refused (-32602) and other notifications are ignored
//   sleep:MS        pause
//   hang            never read or write again
//   exit:N          end with status N
//   signal:N        end by signal N
//   close           close standard output
//   closein         close standard input
//   stderr:N        write N bytes to standard error
//   log:PATH        append every line read from now on to PATH, byte for byte
//   pidfile:PATH    write the process id to PATH
//   env:NAME        answer a tools/call result whose text is the variable's value
//   fds             answer a tools/call result whose text lists the open descriptors
//   meet:DIR:N      leave a mark in DIR and wait (10 s at most) until N marks are there;
//                   $MET is then "together" or "alone"
//   holder:PATH     start a child that waits for ever, holding standard input and
//                   output; write its process id to PATH and go on with the steps
//   daemon:MS:PATH  go on with the steps in a daemon (a grandchild in a session of
//                   its own that keeps standard input and output) whose process id
//                   is written to PATH; the process started ends after MS milliseconds
//   orphan:MS:PATH  leave a process behind: a grandchild in a session of its own
//                   holding none of the server's streams (all three on the null
//                   device), that ends MS milliseconds later; its process id is
//                   appended to PATH as a line before the server goes on
//   joingroup       move into the process group of the parent (the program's own)
//   loner:PATH      start a child that waits for ever holding none of the server's
//                   streams (all three on the null device); write its id to PATH
//   handover:PATH   hand standard output over the unix socket at PATH (SCM_RIGHTS)
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

std::string last_id = "0";
std::string met = "alone";
std::string log_path;

std::string expand(std::string text) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"$ID", last_id}, {"$MET", met}}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  }
  return text;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(70);
    done += static_cast<std::size_t>(n);
  }
}

void say(const std::string& line) { write_all(1, line + "\n"); }

// One line as it came, its line feed included; empty at the end of input.
std::string read_line() {
  static std::string pending;
  std::size_t end;
  while ((end = pending.find('\n')) == std::string::npos) {
    char chunk[65536];
    const ssize_t n = ::read(0, chunk, sizeof chunk);
    if (n <= 0) {
      end = pending.size() - 1;
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
  }
  std::string line = pending.substr(0, end + 1);
  pending.erase(0, end + 1);
  if (!log_path.empty()) std::ofstream(log_path, std::ios::app | std::ios::binary) << line;
  return line;
}

// One message, or false at the end of input.
bool read_message(nlohmann::json& message) {
  const std::string line = read_line();
  if (line.empty()) return false;
  message = nlohmann::json::parse(line, nullptr, false);
  if (message.is_object() && message.contains("id")) last_id = message["id"].dump();
  return true;
}

bool is_request(const nlohmann::json& message) { return message.is_object() && message.contains("id"); }

// One request line, skipping notifications, or false at the end of input.
bool read_request(nlohmann::json& request) {
  while (read_message(request))
    if (is_request(request)) return true;
  return false;
}

std::string result_line(const nlohmann::json& result) {
  nlohmann::json reply = {{"jsonrpc", "2.0"}, {"result", result}};
  reply["id"] = nlohmann::json::parse(last_id, nullptr, false);
  return reply.dump();
}

nlohmann::json initialize_result() {
  return {{"protocolVersion", "2024-11-05"},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", {{"name", "scripted"}, {"version", "1"}}}};
}

std::string error_line(int code, const std::string& message) {
  nlohmann::json reply = {{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}};
  reply["id"] = nlohmann::json::parse(last_id, nullptr, false);
  return reply.dump();
}

nlohmann::json echo_tool_list() {
  return {{"tools",
           {{{"name", "echo"},
             {"description", "Echoes its arguments"},
             {"inputSchema", {{"type", "object"}, {"properties", nlohmann::json::object()}}}}}}};
}

// The reply to "tools/list" with `count` made-up tools, written as text: the
// server's own work stays small beside the client's.
std::string many_tools_line(std::size_t count) {
  std::string line = R"({"id":)" + last_id + R"(,"jsonrpc":"2.0","result":{"tools":[)";
  line.reserve(count * 360);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) line += ',';
    line += R"({"name":"tool_)" + n + R"(","description":"Tool number )" + n +
            R"(: looks a text up and counts what it finds","inputSchema":{"type":"object","properties":{)"
            R"("text":{"type":"string","description":"What to look up"},)"
            R"("limit":{"type":"integer","minimum":0,"maximum":100,"description":"At most this many"},)"
            R"("exact":{"type":"boolean","default":false}},"required":["text"]}})";
  }
  line += "]}}";
  return line;
}

void serve(bool strict, std::size_t tool_count = 0) {
  bool initialized = false;
  nlohmann::json request;
  while (read_message(request)) {
    const std::string method = request.value("method", "");
    if (!is_request(request)) {
      initialized = initialized || method == "notifications/initialized";
      continue;
    }
    if (strict && !initialized && method != "initialize" && method != "ping") {
      say(error_line(-32602, "Invalid request parameters"));
    } else if (method == "ping") {
      say(result_line(nlohmann::json::object()));
    } else if (method == "initialize") {
      say(result_line(initialize_result()));
    } else if (method == "tools/list") {
      say(tool_count > 0 ? many_tools_line(tool_count) : result_line(echo_tool_list()));
    } else if (method == "tools/call") {
      say(result_line({{"content", {{{"type", "text"}, {"text", request["params"].dump()}}}}}));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    const auto colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
    nlohmann::json request;
    if (verb == "read") {
      read_request(request);
    } else if (verb == "init") {
      read_request(request);
      say(result_line(initialize_result()));
    } else if (verb == "reply") {
      say(expand(arg));
    } else if (verb == "raw") {
      std::string bytes;
      for (std::size_t k = 0; k + 1 < arg.size(); k += 2) bytes += static_cast<char>(std::stoi(arg.substr(k, 2), nullptr, 16));
      write_all(1, bytes);
    } else if (verb == "big") {
      const std::string head = result_line("") ;  // {"id":..,"jsonrpc":"2.0","result":""}
      const std::size_t total = std::stoul(arg);
      std::string line = head.substr(0, head.size() - 2) + std::string(total > head.size() ? total - head.size() : 0, 'x') + "\"}";
      say(line);
    } else if (verb == "serve") {
      serve(false);
    } else if (verb == "strict") {
      serve(true);
    } else if (verb == "tools") {
      serve(false, std::stoul(arg));
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
    } else if (verb == "hang") {
      while (true) ::pause();
    } else if (verb == "exit") {
      std::_Exit(std::stoi(arg));
    } else if (verb == "signal") {
      ::signal(std::stoi(arg), SIG_DFL);
      ::raise(std::stoi(arg));
    } else if (verb == "close") {
      ::close(1);
    } else if (verb == "closein") {
      ::close(0);
    } else if (verb == "stderr") {
      write_all(2, std::string(std::stoul(arg), 'e'));
    } else if (verb == "log") {
      log_path = arg;
    } else if (verb == "pidfile") {
      std::ofstream(arg) << ::getpid();
    } else if (verb == "env") {
      const char* value = std::getenv(arg.c_str());
      say(result_line({{"content", {{{"type", "text"}, {"text", value ? value : "(unset)"}}}}}));
    } else if (verb == "fds") {
      std::string open_fds;
      for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) open_fds += (open_fds.empty() ? "" : ",") + std::to_string(fd);
      say(result_line({{"content", {{{"type", "text"}, {"text", open_fds}}}}}));
    } else if (verb == "holder") {
      const pid_t child = ::fork();
      if (child == 0) {
        while (true) ::pause();
      }
      std::ofstream(arg) << child;
    } else if (verb == "daemon") {
      const auto sep = arg.find(':');
      const pid_t middle = ::fork();
      if (middle != 0) {
        ::waitpid(middle, nullptr, 0);  // the daemon's id is written by now
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg.substr(0, sep))));
        std::_Exit(0);
      }
      ::setsid();
      if (const pid_t daemon = ::fork(); daemon != 0) {
        std::ofstream(arg.substr(sep + 1)) << daemon;
        std::_Exit(0);
      }
    } else if (verb == "orphan") {
      const auto sep = arg.find(':');
      const pid_t middle = ::fork();
      if (middle == 0) {
        ::setsid();
        const pid_t orphan = ::fork();
        if (orphan == 0) {
          const int null = ::open("/dev/null", O_RDWR);
          for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
          ::close(null);
          std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg.substr(0, sep))));
          std::_Exit(0);
        }
        std::ofstream(arg.substr(sep + 1), std::ios::app) << orphan << "\n";
        std::_Exit(0);
      }
      ::waitpid(middle, nullptr, 0);  // the orphan's id is written by now
    } else if (verb == "joingroup") {
      if (::setpgid(0, ::getpgid(::getppid())) != 0) std::_Exit(71);
    } else if (verb == "loner") {
      const pid_t child = ::fork();
      if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
        while (true) ::pause();
      }
      std::ofstream(arg) << child;
    } else if (verb == "handover") {
      const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      arg.copy(address.sun_path, sizeof address.sun_path - 1);
      if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::_Exit(72);
      char byte = 'x';
      iovec data{&byte, 1};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      msghdr message{};
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      const int out = 1;
      std::memcpy(CMSG_DATA(header), &out, sizeof out);
      if (::sendmsg(sock, &message, 0) != 1) std::_Exit(73);
      ::close(sock);
    } else if (verb == "meet") {
      const auto sep = arg.rfind(':');
      const std::filesystem::path dir = arg.substr(0, sep);
      const auto want = std::stoul(arg.substr(sep + 1));
      std::ofstream(dir / std::to_string(::getpid())) << "";
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < until) {
        std::size_t marks = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) marks += entry.is_regular_file();
        if (marks >= want) {
          met = "together";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      std::cerr << "unknown step " << step << "\n";
      return 64;
    }
  }
  return 0;
}
