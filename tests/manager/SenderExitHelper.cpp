// A program that ends while its TCP output still waits on a peer that never accepts: ten cards are
// dispatched to TCP and to the file, and once the file holds the last card the manager goes and the
// program returns from main. It must end at once and cleanly, with the TCP worker still running.
// Arguments: the TCP port on 127.0.0.1 and the output folder. Says "fine" just before it ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "core/TSManager.h"

namespace {

std::string FileText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto m = std::make_unique<TTSManager>();
  m->BeepProc = [] {};
  m->Cfg.sendtcp = true;
  m->Cfg.tcpip = "127.0.0.1";
  m->Cfg.tcpport = static_cast<uint16_t>(std::atoi(argv[1]));
  m->Cfg.savefile = true;
  m->Cfg.filefolder = argv[2];
  m->Cfg.filename = "uscita.txt";
  m->getStringToTcp({"{CODFISCALE}"});
  m->getStringToFile({"{CODFISCALE}"});
  for (int i = 0; i < 10; ++i) {
    TCardRecord r;
    r.SetValue("CODIFSCALE", "CARD" + std::to_string(i));
    m->DispatchCard(r);
  }
  std::filesystem::path file = std::filesystem::path(argv[2]) / "uscita.txt";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (FileText(file) != "CARD9") {
    if (std::chrono::steady_clock::now() > end) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  m.reset();
  std::puts("fine");
  return 0;
}
