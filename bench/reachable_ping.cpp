// The window benchmark's `ping`: a server that answers as servers on the
// internet do, after a round trip, not at once. It takes the arguments the
// program gives the system `ping` ("-c 1 -W <seconds> <host>"). Every host
// has its own round trip, from 15 to 300 ms, the same at every run. The
// output is that of iputils' `ping`.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ping [options] host\n");
    return 2;
  }
  const std::string host = argv[argc - 1];
  std::uint32_t hash = 2166136261u;
  for (const unsigned char c : host) {
    hash = (hash ^ c) * 16777619u;
  }
  std::printf("PING %s (192.0.2.1) 56(84) bytes of data.\n", host.c_str());
  const double roundTripMs = 15.0 + double(hash % 2850) / 10.0;
  std::this_thread::sleep_for(std::chrono::microseconds(std::int64_t(roundTripMs * 1000)));
  std::printf("64 bytes from %s (192.0.2.1): icmp_seq=1 ttl=57 time=%.1f ms\n\n--- %s ping statistics ---\n"
              "1 packets transmitted, 1 received, 0%% packet loss, time 0ms\n"
              "rtt min/avg/max/mdev = %.3f/%.3f/%.3f/0.000 ms\n",
              host.c_str(), roundTripMs, host.c_str(), roundTripMs, roundTripMs, roundTripMs);
  return 0;
}
