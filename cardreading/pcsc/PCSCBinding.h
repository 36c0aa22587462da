#pragma once
// The PC/SC calls the smart-card reader makes, behind an interface so that tests can script
// them. The system binding loads pcsc-lite ("libpcsclite.so.1") at run time: without it the
// program still runs and every call raises ESmartCardException.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// pcsc-lite's own widths on 64-bit Linux: handles and lengths are 64-bit. Result codes are
// compared as their low 32 bits (0 = success, 0x8010000C no card, ...).
using TSCardContext = std::int64_t;
using TSCardHandle = std::int64_t;
using TSCardResult = std::uint32_t;

constexpr TSCardResult kSCardSuccess = 0;
constexpr TSCardResult kSCardInternalError = 0x80100001;
constexpr TSCardResult kSCardNoService = 0x8010001D;
constexpr TSCardResult kSCardNoSmartcard = 0x8010000C;
constexpr TSCardResult kSCardRemovedCard = 0x80100069;
constexpr TSCardResult kSCardNoReadersAvailable = 0x8010002E;

constexpr std::uint32_t kSCardScopeUser = 0;
constexpr std::uint32_t kSCardShareShared = 2;
constexpr std::uint32_t kSCardProtocolT0OrT1 = 3;
constexpr std::uint32_t kSCardLeaveCard = 0;
constexpr std::uint32_t kSCardResetCard = 1;
constexpr std::uint64_t kSCardStatePresent = 0x20;
constexpr std::uint64_t kSCardStateExclusive = 0x80;
// The room for an answer-to-reset in pcsc-lite's reader-state record.
constexpr std::size_t kMaxAtrSize = 33;

// One reader's state for GetStatusChange: the name goes in, the event state and the ATR come out.
struct TSCardReaderState {
  std::string reader;
  std::uint64_t currentState = 0;
  std::uint64_t eventState = 0;
  std::uint64_t atrLength = 0;  // as the library reports it; may exceed the room in `atr`
  std::array<std::uint8_t, kMaxAtrSize> atr{};
};

// The nine PC/SC entry points the reader uses, with pcsc-lite's argument order. The three calls
// that let go of a handle never throw (the owners in PCSCHandles.h call them from destructors).
class TPCSCBinding {
 public:
  virtual ~TPCSCBinding() = default;
  virtual TSCardResult EstablishContext(std::uint32_t scope, TSCardContext& context) = 0;
  virtual TSCardResult ReleaseContext(TSCardContext context) noexcept = 0;
  // `buffer` has `length` bytes of room; on return `length` is what the library reports.
  virtual TSCardResult ListReaders(TSCardContext context, char* buffer, std::uint64_t& length) = 0;
  virtual TSCardResult GetStatusChange(TSCardContext context, std::uint32_t timeoutMs, TSCardReaderState& state) = 0;
  virtual TSCardResult Connect(TSCardContext context, const std::string& reader, std::uint32_t shareMode,
                               std::uint32_t preferredProtocols, TSCardHandle& card, std::uint64_t& activeProtocol) = 0;
  virtual TSCardResult BeginTransaction(TSCardHandle card) = 0;
  virtual TSCardResult EndTransaction(TSCardHandle card, std::uint32_t disposition) noexcept = 0;
  virtual TSCardResult Disconnect(TSCardHandle card, std::uint32_t disposition) noexcept = 0;
  // `reply` has `replyLength` bytes of room; on return `replyLength` is what the library reports.
  virtual TSCardResult Transmit(TSCardHandle card, std::uint64_t protocol, const std::uint8_t* send,
                                std::size_t sendLength, std::uint8_t* reply, std::uint64_t& replyLength) = 0;
};

// A binding over the PC/SC library at `libraryPath` (dlopen). When the library or one of the nine
// names is missing, the calls that need it raise ESmartCardException; the three release calls
// return kSCardInternalError instead.
std::unique_ptr<TPCSCBinding> LoadPCSCLibrary(const std::string& libraryPath);
// True when the library opened and exports all nine names.
bool PCSCLibraryComplete(const TPCSCBinding& binding);

// The process's binding to "libpcsclite.so.1", loaded at first use and kept for the whole run.
TPCSCBinding& SystemPCSC();
// The binding that readers created from now on use: the system one unless a test set another.
TPCSCBinding& CurrentPCSC();
// Installs `binding` for readers created afterwards (nullptr: back to the system one); returns the
// previous one. For tests; main thread only.
TPCSCBinding* SetPCSCBinding(TPCSCBinding* binding);
