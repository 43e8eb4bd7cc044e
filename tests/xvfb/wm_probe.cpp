// kw_wm_probe LOG: a minimal window manager for a private X server that
// watches whether the program's windows stay alive.
//  - Maps every window that asks to be mapped and lets windows place and size
//    themselves.
//  - Every 100 ms sends _NET_WM_PING to each mapped window that takes it,
//    logged as "ping <stamp>" once sent; each reply is logged as
//    "reply <ms> <stamp>" (the delay since that ping was sent). A reply to a
//    ping logged after some input was sent shows that the window has read
//    that input: a client gets its events in the order the server sent them.
//  - On SIGUSR1 unmaps and maps again every managed window, waits 250 ms and
//    logs "remap <per mille of black pixels>" for each: a window that has
//    repainted itself after the expose shows its controls, one that has not
//    shows the black of the empty screen.
//  - On SIGUSR2 asks the first window mapped to close, as a title bar's close
//    button does (WM_DELETE_WINDOW), and logs "close".
//  - On SIGTERM logs "end <pings sent> <unanswered after 250 ms>" and exits.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

volatile sig_atomic_t remapWanted = 0;
volatile sig_atomic_t endWanted = 0;
volatile sig_atomic_t closeWanted = 0;

extern "C" void OnRemap(int) { remapWanted = 1; }
extern "C" void OnEnd(int) { endWanted = 1; }
extern "C" void OnClose(int) { closeWanted = 1; }

long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool redirectRefused = false;
int OnError(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) redirectRefused = true;
  return 0;  // windows that vanish meanwhile are no concern
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  std::FILE* log = std::fopen(argv[1], "w");
  if (log == nullptr) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  XSetErrorHandler(OnError);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  if (redirectRefused) {
    std::fprintf(stderr, "another window manager runs\n");
    return 2;
  }
  signal(SIGUSR1, OnRemap);
  signal(SIGTERM, OnEnd);
  signal(SIGUSR2, OnClose);
  const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  std::fprintf(log, "ready\n");
  std::fflush(log);

  std::set<Window> managed;     // mapped, taking pings
  Window first = 0;             // the first window mapped
  std::map<long, long> sentAt;  // ping stamp -> ms
  long stamp = 1;
  long pings = 0;
  long late = 0;
  long nextPing = NowMs();
  auto takesPing = [&](Window w) {
    Atom* list = nullptr;
    int count = 0;
    bool yes = false;
    if (XGetWMProtocols(display, w, &list, &count) != 0) {
      for (int i = 0; i < count; ++i) yes = yes || list[i] == ping;
      XFree(list);
    }
    return yes;
  };

  while (!endWanted) {
    while (XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      switch (e.type) {
        case MapRequest:
          XMapWindow(display, e.xmaprequest.window);
          if (takesPing(e.xmaprequest.window)) managed.insert(e.xmaprequest.window);
          if (first == 0) first = e.xmaprequest.window;
          break;
        case ConfigureRequest: {
          XWindowChanges changes{};
          changes.x = e.xconfigurerequest.x;
          changes.y = e.xconfigurerequest.y;
          changes.width = e.xconfigurerequest.width;
          changes.height = e.xconfigurerequest.height;
          changes.border_width = e.xconfigurerequest.border_width;
          changes.sibling = e.xconfigurerequest.above;
          changes.stack_mode = e.xconfigurerequest.detail;
          XConfigureWindow(display, e.xconfigurerequest.window, static_cast<unsigned>(e.xconfigurerequest.value_mask),
                           &changes);
          break;
        }
        case DestroyNotify:
          managed.erase(e.xdestroywindow.window);
          break;
        case ClientMessage:
          if (e.xclient.message_type == protocols && static_cast<Atom>(e.xclient.data.l[0]) == ping) {
            const auto sent = sentAt.find(e.xclient.data.l[1]);
            if (sent != sentAt.end()) {
              const long delay = NowMs() - sent->second;
              std::fprintf(log, "reply %ld %ld\n", delay, sent->first);
              std::fflush(log);
              sentAt.erase(sent);
            }
          }
          break;
        default:
          break;
      }
    }
    const long now = NowMs();
    for (auto it = sentAt.begin(); it != sentAt.end();) {
      if (now - it->second > 250) {
        ++late;
        std::fprintf(log, "late %ld\n", it->first);
        std::fflush(log);
        it = sentAt.erase(it);
      } else {
        ++it;
      }
    }
    if (now >= nextPing) {
      nextPing = now + 100;
      for (Window w : managed) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = stamp;
        e.xclient.data.l[2] = static_cast<long>(w);
        sentAt[stamp++] = now;
        ++pings;
        XSendEvent(display, w, False, NoEventMask, &e);
      }
      XFlush(display);
      if (!managed.empty()) {
        std::fprintf(log, "ping %ld\n", stamp - 1);
        std::fflush(log);
      }
    }
    if (closeWanted && first != 0) {
      closeWanted = 0;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = first;
      e.xclient.message_type = protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(deleteWindow);
      e.xclient.data.l[1] = CurrentTime;
      XSendEvent(display, first, False, NoEventMask, &e);
      XFlush(display);
      std::fprintf(log, "close\n");
      std::fflush(log);
    }
    if (remapWanted) {
      remapWanted = 0;
      for (Window w : managed) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, w, &attributes) == 0 || attributes.map_state != IsViewable) continue;
        XUnmapWindow(display, w);
        XSync(display, False);
        XMapWindow(display, w);
        XSync(display, False);
        const long until = NowMs() + 250;
        while (NowMs() < until) {
          while (XPending(display) > 0) {  // replies meanwhile still count
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && e.xclient.message_type == protocols) {
              const auto sent = sentAt.find(e.xclient.data.l[1]);
              if (sent != sentAt.end()) {
                std::fprintf(log, "reply %ld %ld\n", NowMs() - sent->second, sent->first);
                sentAt.erase(sent);
              }
            }
          }
          struct timespec pause {
            0, 5'000'000
          };
          nanosleep(&pause, nullptr);
        }
        XImage* image = XGetImage(display, w, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr) continue;
        long black = 0;
        for (int y = 0; y < attributes.height; ++y)
          for (int x = 0; x < attributes.width; ++x)
            if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0) ++black;
        XDestroyImage(image);
        std::fprintf(log, "remap %ld\n", black * 1000 / (static_cast<long>(attributes.width) * attributes.height));
        std::fflush(log);
      }
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(ConnectionNumber(display), &fds);
    timeval timeout{0, 10'000};
    select(ConnectionNumber(display) + 1, &fds, nullptr, nullptr, &timeout);
  }
  std::fprintf(log, "end %ld %ld\n", pings, late);
  std::fclose(log);
  XCloseDisplay(display);
  return 0;
}
