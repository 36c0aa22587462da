// The HTTP output alone, for the load generator: serves a fixed card text on 127.0.0.1, prints
// the port it listens on, and runs until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "outputs/TSHttpServer.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "uso: bench_http_server FILE_CARTA\n";
    return 2;
  }
  std::string text;
  if (FILE* f = std::fopen(argv[1], "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  TdmTSHttpServer srv;
  srv.SetBindAddress("127.0.0.1");
  srv.SetPort(0);
  srv.SetDataCard(text);
  srv.Start();
  std::cout << srv.BoundPort() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  srv.Stop();
  return 0;
}
