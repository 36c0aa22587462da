/*
 * Loads pcsc-lite at run time with dlopen, resolves its nine entry points with dlsym, and adapts
 * the native PC/SC types to the interface's fixed-width ones. Each call fetches its pointer
 * through Need, which throws when the library or the name is missing; the three release calls
 * check the pointer themselves instead. A process-wide override pointer lets tests replace the
 * system binding for readers created afterwards.
 */
#include "pcsc/PCSCBinding.h"

#include <dlfcn.h>
#include <winscard.h>

#include <algorithm>
#include <cstring>

#include "core/Exceptions.h"

// The interface's fixed-width types must hold pcsc-lite's native values, so the casts below lose
// nothing.
static_assert(sizeof(SCARDCONTEXT) <= sizeof(TSCardContext));
static_assert(sizeof(SCARDHANDLE) <= sizeof(TSCardHandle));
static_assert(sizeof(DWORD) <= sizeof(std::uint64_t));

namespace {

using FnEstablishContext = LONG (*)(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT);
using FnReleaseContext = LONG (*)(SCARDCONTEXT);
using FnListReaders = LONG (*)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
using FnGetStatusChange = LONG (*)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD);
using FnConnect = LONG (*)(SCARDCONTEXT, LPCSTR, DWORD, DWORD, LPSCARDHANDLE, LPDWORD);
using FnBeginTransaction = LONG (*)(SCARDHANDLE);
using FnEndTransaction = LONG (*)(SCARDHANDLE, DWORD);
using FnDisconnect = LONG (*)(SCARDHANDLE, DWORD);
using FnTransmit = LONG (*)(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*, LPBYTE, LPDWORD);

// Keeps the low 32 bits of LONG, which is the form TSCardResult codes are compared in.
TSCardResult Code(LONG rc) { return static_cast<TSCardResult>(rc); }

class TPCSCLiteBinding final : public TPCSCBinding {
 public:
  explicit TPCSCLiteBinding(const std::string& path) : path_(path) {
    // RTLD_LOCAL keeps the library's symbols out of lookups by libraries loaded later. A failed
    // open leaves handle_ and every pointer null, which Need reports as a missing library.
    handle_ = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle_) return;
    Bind(establish_, "SCardEstablishContext");
    Bind(release_, "SCardReleaseContext");
    Bind(list_, "SCardListReaders");
    Bind(status_, "SCardGetStatusChange");
    Bind(connect_, "SCardConnect");
    Bind(begin_, "SCardBeginTransaction");
    Bind(end_, "SCardEndTransaction");
    Bind(disconnect_, "SCardDisconnect");
    Bind(transmit_, "SCardTransmit");
  }
  ~TPCSCLiteBinding() override {
    if (handle_) dlclose(handle_);
  }

  bool Complete() const {
    return establish_ && release_ && list_ && status_ && connect_ && begin_ && end_ && disconnect_ && transmit_;
  }

  TSCardResult EstablishContext(std::uint32_t scope, TSCardContext& context) override {
    SCARDCONTEXT c = 0;
    const LONG rc = Need(establish_, "SCardEstablishContext")(scope, nullptr, nullptr, &c);
    // On failure the caller gets 0, never a leftover value; Connect below does the same with the
    // card handle.
    context = rc == SCARD_S_SUCCESS ? c : 0;
    return Code(rc);
  }
  TSCardResult ReleaseContext(TSCardContext context) noexcept override {
    // Checks the pointer instead of calling Need, which throws, because this call is noexcept and
    // the handle owners call it from destructors.
    if (!release_) return kSCardInternalError;
    return Code(release_(static_cast<SCARDCONTEXT>(context)));
  }
  TSCardResult ListReaders(TSCardContext context, char* buffer, std::uint64_t& length) override {
    // The length goes in as the room and comes back as the library's figure, converted through
    // DWORD.
    DWORD len = static_cast<DWORD>(length);
    const LONG rc = Need(list_, "SCardListReaders")(static_cast<SCARDCONTEXT>(context), nullptr, buffer, &len);
    length = len;
    return Code(rc);
  }
  TSCardResult GetStatusChange(TSCardContext context, std::uint32_t timeoutMs, TSCardReaderState& state) override {
    auto fn = Need(status_, "SCardGetStatusChange");
    SCARD_READERSTATE rs;
    // The record is zeroed so that fields not set here reach the library as zero. cbAtr tells the
    // library the room for the ATR, and szReader points into state.reader for the length of the
    // call.
    std::memset(&rs, 0, sizeof rs);
    rs.szReader = state.reader.c_str();
    rs.dwCurrentState = static_cast<DWORD>(state.currentState);
    rs.cbAtr = sizeof rs.rgbAtr;
    const LONG rc = fn(static_cast<SCARDCONTEXT>(context), timeoutMs, &rs, 1);
    state.eventState = rs.dwEventState;
    state.atrLength = rs.cbAtr;
    static_assert(sizeof rs.rgbAtr == kMaxAtrSize);
    // All 33 bytes are copied whatever cbAtr reports; atrLength tells the caller how many of them
    // count.
    std::memcpy(state.atr.data(), rs.rgbAtr, kMaxAtrSize);
    return Code(rc);
  }
  TSCardResult Connect(TSCardContext context, const std::string& reader, std::uint32_t shareMode,
                       std::uint32_t preferredProtocols, TSCardHandle& card, std::uint64_t& activeProtocol) override {
    SCARDHANDLE h = 0;
    DWORD proto = 0;
    const LONG rc = Need(connect_, "SCardConnect")(static_cast<SCARDCONTEXT>(context), reader.c_str(), shareMode,
                                                   preferredProtocols, &h, &proto);
    card = rc == SCARD_S_SUCCESS ? h : 0;
    activeProtocol = proto;
    return Code(rc);
  }
  TSCardResult BeginTransaction(TSCardHandle card) override {
    return Code(Need(begin_, "SCardBeginTransaction")(static_cast<SCARDHANDLE>(card)));
  }
  TSCardResult EndTransaction(TSCardHandle card, std::uint32_t disposition) noexcept override {
    if (!end_) return kSCardInternalError;
    return Code(end_(static_cast<SCARDHANDLE>(card), disposition));
  }
  TSCardResult Disconnect(TSCardHandle card, std::uint32_t disposition) noexcept override {
    if (!disconnect_) return kSCardInternalError;
    return Code(disconnect_(static_cast<SCARDHANDLE>(card), disposition));
  }
  TSCardResult Transmit(TSCardHandle card, std::uint64_t protocol, const std::uint8_t* send, std::size_t sendLength,
                        std::uint8_t* reply, std::uint64_t& replyLength) override {
    auto fn = Need(transmit_, "SCardTransmit");
    SCARD_IO_REQUEST pci;
    // The send header carries the protocol that Connect chose; a null receive header is passed, so
    // none is requested.
    pci.dwProtocol = static_cast<unsigned long>(protocol);
    pci.cbPciLength = sizeof pci;
    DWORD len = static_cast<DWORD>(replyLength);
    const LONG rc =
        fn(static_cast<SCARDHANDLE>(card), &pci, send, static_cast<DWORD>(sendLength), nullptr, reply, &len);
    replyLength = len;
    return Code(rc);
  }

 private:
  template <typename Fn>
  void Bind(Fn& fn, const char* name) {
    // dlsym gives null for a missing name, which leaves that entry point unbound.
    fn = reinterpret_cast<Fn>(dlsym(handle_, name));
  }
  // A call whose entry point is missing is never made: it fails like a PC/SC error.
  template <typename Fn>
  Fn Need(Fn fn, const char* name) const {
    // A missing library is reported before a missing name, and the message includes the library
    // path.
    if (!handle_) throw ESmartCardException("Libreria PC/SC non disponibile (" + path_ + ")");
    if (!fn) throw ESmartCardException(std::string("Funzione PC/SC non disponibile: ") + name);
    return fn;
  }

  std::string path_;
  void* handle_ = nullptr;
  FnEstablishContext establish_ = nullptr;
  FnReleaseContext release_ = nullptr;
  FnListReaders list_ = nullptr;
  FnGetStatusChange status_ = nullptr;
  FnConnect connect_ = nullptr;
  FnBeginTransaction begin_ = nullptr;
  FnEndTransaction end_ = nullptr;
  FnDisconnect disconnect_ = nullptr;
  FnTransmit transmit_ = nullptr;
};

// Null selects the system binding.
TPCSCBinding* g_override = nullptr;

}  // namespace

std::unique_ptr<TPCSCBinding> LoadPCSCLibrary(const std::string& libraryPath) {
  // Never returns null: a library that fails to open still yields a binding, whose calls raise
  // ESmartCardException.
  return std::make_unique<TPCSCLiteBinding>(libraryPath);
}

bool PCSCLibraryComplete(const TPCSCBinding& binding) {
  // Any binding not made by LoadPCSCLibrary gives false.
  const auto* lite = dynamic_cast<const TPCSCLiteBinding*>(&binding);
  return lite && lite->Complete();
}

// The function-local static loads the library once, on the first call, and the language makes
// concurrent first calls wait for that single load.
TPCSCBinding& SystemPCSC() {
  // Never unloaded: readers owned by objects that outlive main may still release their context.
  static TPCSCBinding* const system = LoadPCSCLibrary("libpcsclite.so.1").release();
  return *system;
}

// Read afresh on each call, so a change through SetPCSCBinding reaches only readers created
// afterwards.
TPCSCBinding& CurrentPCSC() { return g_override ? *g_override : SystemPCSC(); }

TPCSCBinding* SetPCSCBinding(TPCSCBinding* binding) {
  TPCSCBinding* previous = g_override;
  // The caller keeps ownership of `binding`, which must outlive every reader created while it is
  // installed.
  g_override = binding;
  return previous;
}
