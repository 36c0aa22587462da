#pragma once
// The configuration record: every setting of the program, held by the manager as `Cfg`.
// Texts are 8-bit (Windows-1252). "tesserasanitaria.cf1" stores it as 32 lines.
#include <cstdint>
#include <string>

struct TTSCfg {
  bool autostart = false;          // not stored
  std::string defaultprofile;      // line 1
  bool usesmartcard = false;       // line 2
  std::string selectedreader;      // line 17: PC/SC name of smart-card reader 1
  std::string selectedcom;         // line 18: serial device below /dev/
  bool usebru = false;             // line 5
  bool sendemutas = false;         // line 6
  bool pausechar = false;          // line 3
  int32_t pausesec = 0;            // line 4: per-key pause, milliseconds
  bool klowercase = false;         // line 7
  bool sendtcp = false;            // line 8
  std::string tcpip;               // line 9
  uint16_t tcpport = 0;            // line 10
  bool savefile = false;           // line 11
  bool appendtofile = false;       // line 12
  std::string filefolder;          // line 13
  std::string filename;            // line 14: itself a template
  bool httpServer = false;         // line 15
  uint16_t httpport = 0;           // line 16
  std::string memotofile;          // "file.dfx": whole text, line breaks kept
  std::string memototcp;           // "tcp.dfx"
  std::string memotohttp;          // "http.dfx"
  std::string memotoudp;           // "udp.dfx"
  bool modifichedisab = false;     // line 19
  bool disabonclose = false;       // line 20
  bool requirepwd = false;         // line 21
  std::string pwdmodifiche;        // line 22: the edit-lock password (stored hashed, never in the clear)
  bool soundlettura = false;       // line 23
  bool sendudp = false;            // line 24
  std::string udpip;               // line 25
  uint16_t udpport = 0;            // line 26
  bool hideicon = false;           // line 27
  bool usetimerinterread = false;  // line 28
  uint32_t timeinterread = 0;      // line 29: milliseconds
  bool ricalcolacheckid = false;   // line 30
  bool advchiplog = false;         // line 31
  std::string selectedreaderNFC;   // line 32: PC/SC name of smart-card reader 2; empty = none
};
