#pragma once
// The configuration record: every setting of the program, held by the manager as `Cfg`.
// Texts are 8-bit (Windows-1252). A new record is all zero, false and empty until the
// configuration is loaded; the defaults, the line of "tesserasanitaria.cf1" that stores each
// field and how it is read and written are the settings table's (CfgTable.cpp).
#include <cstdint>
#include <string>

struct TTSCfg {
  bool autostart{};               // not stored: the window sets it at its first show
  std::string defaultprofile;     // profile made current at start
  bool usesmartcard{};            // poll the smart-card readers
  std::string selectedreader;     // PC/SC name of smart-card reader 1
  std::string selectedcom;        // serial device of the badge reader, below /dev/
  bool usebru{};                  // use the badge reader
  bool sendemutas{};              // keyboard emulation on
  bool pausechar{};               // pause after each emulated key
  int32_t pausesec{};             // that pause, milliseconds
  bool klowercase{};              // names and places in lower case with capitals
  bool sendtcp{};                 // TCP output on
  std::string tcpip;              // TCP server address
  uint16_t tcpport{};             // TCP server port; 0 sends nothing
  bool savefile{};                // file output on
  bool appendtofile{};            // append to an existing output file
  std::string filefolder;         // folder of the output file
  std::string filename;           // name of the output file, itself a template
  bool httpServer{};              // HTTP server on
  uint16_t httpport{};            // HTTP server port
  std::string memotofile;         // "file.dfx": whole text, line breaks kept
  std::string memototcp;          // "tcp.dfx"
  std::string memotohttp;         // "http.dfx"
  std::string memotoudp;          // "udp.dfx"
  bool modifichedisab{};          // editing locked at start
  bool disabonclose{};            // lock editing when the window is closed
  bool requirepwd{};              // unlocking asks for the password
  std::string pwdmodifiche;       // the edit-lock password (stored hashed, never in the clear)
  bool soundlettura{};            // confirmation sound for each read
  bool sendudp{};                 // UDP output on
  std::string udpip;              // UDP destination address
  uint16_t udpport{};             // UDP destination port; 0 sends nothing
  bool hideicon{};                // stored and written back, used by nothing
  bool usetimerinterread{};       // minimum time between two reads on
  uint32_t timeinterread{};       // that time, milliseconds
  bool ricalcolacheckid{};        // always true once loaded
  bool advchiplog{};              // debug log and extra smart-card log lines
  std::string selectedreaderNFC;  // PC/SC name of smart-card reader 2; empty = none
};
