// Watches a program's windows from outside, through the X server, so that any
// two programs are measured the same way. It starts the program on $DISPLAY
// and reports, on one line of key=value pairs:
//
//   first_frame_ms   start of the program to the first drawing into one of
//                    its top-level windows that leaves more than one colour
//                    in it (a frame with content, not only the background);
//   rss_kb           the program's resident memory once it has settled;
//   with --idle S:   cpu_shown_ms / updates_shown: processor time used and
//                    drawings into its windows over S seconds while shown,
//                    then cpu_hidden_ms / updates_hidden over S seconds after
//                    its windows were unmapped (as a window manager does when
//                    it minimises).
//
// Usage: frame_probe [--settle S] [--idle S] [--timeout S] -- program [args]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return -1;
}

// User plus system time of the process and its waited-for children, in ms.
double cpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return -1;
  }
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> parts;
  std::string part;
  while (fields >> part) {
    parts.push_back(part);
  }
  // Fields 14 and 15 (utime, stime) are at 11 and 12 after the state field.
  if (parts.size() < 13) {
    return -1;
  }
  const double ticks = std::stod(parts[11]) + std::stod(parts[12]);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int g_xerrors = 0;
int ignoreErrors(Display *, XErrorEvent *) {
  ++g_xerrors;
  return 0;
}

struct Probe {
  Display *dpy = nullptr;
  Window root = 0;
  int damageEvent = 0;
  std::map<Window, Damage> watched;
  std::set<Window> mapped;
  long updates = 0;

  void watch(Window w) {
    if (watched.count(w) != 0) {
      return;
    }
    watched[w] = XDamageCreate(dpy, w, XDamageReportNonEmpty);
  }

  // More than one colour in the window: something besides the background.
  bool hasContent(Window w) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, w, &attributes) || attributes.map_state != IsViewable ||
        attributes.c_class == InputOnly) {
      return false;
    }
    XImage *image = XGetImage(dpy, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return false;
    }
    bool varied = false;
    const unsigned long first = XGetPixel(image, 0, 0);
    for (int y = 0; y < attributes.height && !varied; y += 2) {
      for (int x = 0; x < attributes.width; x += 2) {
        if (XGetPixel(image, x, y) != first) {
          varied = true;
          break;
        }
      }
    }
    if (varied && std::getenv("FRAME_PROBE_DUMP") != nullptr) {
      // The frame as a PPM picture, to see what was counted as content.
      if (FILE *out = std::fopen(std::getenv("FRAME_PROBE_DUMP"), "wb")) {
        std::fprintf(out, "P6\n%d %d\n255\n", attributes.width, attributes.height);
        for (int y = 0; y < attributes.height; ++y) {
          for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                          static_cast<unsigned char>(pixel)};
            std::fwrite(rgb, 1, 3, out);
          }
        }
        std::fclose(out);
      }
    }
    XDestroyImage(image);
    return varied;
  }

  // Handles the pending events; returns true when a window got content.
  bool pump(bool checkContent) {
    bool content = false;
    while (XPending(dpy) > 0) {
      XEvent event;
      XNextEvent(dpy, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
        watch(event.xcreatewindow.window);
      } else if (event.type == MapNotify && event.xmap.event == root) {
        watch(event.xmap.window);
        mapped.insert(event.xmap.window);
      } else if (event.type == UnmapNotify && event.xunmap.event == root) {
        mapped.erase(event.xunmap.window);
      } else if (event.type == DestroyNotify && event.xdestroywindow.event == root) {
        watched.erase(event.xdestroywindow.window);
        mapped.erase(event.xdestroywindow.window);
      } else if (event.type == damageEvent + XDamageNotify) {
        const auto *damage = reinterpret_cast<XDamageNotifyEvent *>(&event);
        XDamageSubtract(dpy, damage->damage, None, None);
        ++updates;
        if (checkContent && !content && hasContent(damage->drawable)) {
          content = true;
        }
      }
    }
    return content;
  }

  // Waits up to `ms` for X events.
  void waitEvents(double ms) {
    const int fd = ConnectionNumber(dpy);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(static_cast<long>(ms) % 1000 * 1000)};
    XFlush(dpy);
    if (XPending(dpy) == 0) {
      select(fd + 1, &set, nullptr, nullptr, &timeout);
    }
  }

  // Lets `ms` pass while counting updates.
  void idle(double ms) {
    const double end = nowMs() + ms;
    for (double left = ms; left > 0; left = end - nowMs()) {
      waitEvents(left);
      pump(false);
    }
  }
};

} // namespace

int main(int argc, char **argv) {
  double settleS = 4;
  double idleS = 0;
  double timeoutS = 30;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) {
      break;
    }
    if (arg == "--settle") {
      settleS = std::atof(argv[++i]);
    } else if (arg == "--idle") {
      idleS = std::atof(argv[++i]);
    } else if (arg == "--timeout") {
      timeoutS = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: frame_probe [--settle S] [--idle S] [--timeout S] -- program [args]\n");
    return 2;
  }

  Probe probe;
  probe.dpy = XOpenDisplay(nullptr);
  if (probe.dpy == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignoreErrors);
  int damageError = 0;
  if (!XDamageQueryExtension(probe.dpy, &probe.damageEvent, &damageError)) {
    std::fprintf(stderr, "the X server has no DAMAGE extension\n");
    return 2;
  }
  probe.root = DefaultRootWindow(probe.dpy);
  XSelectInput(probe.dpy, probe.root, SubstructureNotifyMask);
  XSync(probe.dpy, False);

  const double start = nowMs();
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[i], argv + i);
    std::perror("exec");
    _exit(127);
  }

  double firstFrame = -1;
  while (nowMs() - start < timeoutS * 1000) {
    probe.waitEvents(50);
    if (probe.pump(true)) {
      firstFrame = nowMs() - start;
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "the program ended before its first frame\n");
      return 1;
    }
  }
  int result = 0;
  std::printf("first_frame_ms=%.1f", firstFrame);
  if (firstFrame < 0) {
    result = 1;
  } else {
    probe.idle(settleS * 1000);
    std::printf(" rss_kb=%ld", residentKb(child));
    if (idleS > 0) {
      probe.updates = 0;
      double cpu = cpuMs(child);
      probe.idle(idleS * 1000);
      std::printf(" cpu_shown_ms=%.0f updates_shown=%ld", cpuMs(child) - cpu, probe.updates);
      for (Window w : std::set<Window>(probe.mapped)) {
        XUnmapWindow(probe.dpy, w);
      }
      probe.idle(1000);
      probe.updates = 0;
      cpu = cpuMs(child);
      probe.idle(idleS * 1000);
      std::printf(" cpu_hidden_ms=%.0f updates_hidden=%ld", cpuMs(child) - cpu, probe.updates);
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  kill(child, SIGTERM);
  const double deadline = nowMs() + 3000;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (nowMs() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      break;
    }
    usleep(20000);
  }
  XCloseDisplay(probe.dpy);
  return result;
}
