/*
 * Each PC/SC call of the fake appends one line to `calls`, made of the call's name and its
 * arguments, with contexts and handles in hex. It then returns the result field scripted for that
 * call and, only on success, writes the scripted outputs. Transmit also keeps the raw command in
 * `commands`, and it answers from `queuedReplies` before falling back to the card model. Tests set
 * the fields first and compare `calls` and `commands` afterwards.
 */
#include "FakePCSC.h"

#include <algorithm>
#include <cstring>

namespace {
// Uppercase hex with no zero padding or prefix, e.g. the default context 0x1234 gives "1234", so
// the line reads "ReleaseContext 1234".
std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(v));
  return text;
}
}  // namespace

TSCardResult TFakePCSC::EstablishContext(std::uint32_t scope, TSCardContext& ctx) {
  calls.push_back("EstablishContext " + std::to_string(scope));
  // On failure `ctx` is left as the caller passed it.
  if (establishResult == kSCardSuccess) ctx = context;
  return establishResult;
}

TSCardResult TFakePCSC::ReleaseContext(TSCardContext ctx) noexcept {
  calls.push_back("ReleaseContext " + Hex(ctx));
  return releaseResult;
}

TSCardResult TFakePCSC::ListReaders(TSCardContext ctx, char* buffer, std::uint64_t& length) {
  calls.push_back("ListReaders " + Hex(ctx) + " " + std::to_string(length));
  if (listResult != kSCardSuccess) return listResult;
  // `readers` already ends with the NUL of its last name, so the extra NUL makes the closing
  // double NUL; the default 20 characters give 21 bytes.
  const std::string multi = readers + '\0';
  // No more than the caller's `length` is copied, so a small buffer gets a cut-off list while
  // `length` still reports the full size, or `listLengthReported` when set.
  std::memcpy(buffer, multi.data(), std::min<std::uint64_t>(multi.size(), length));
  length = listLengthReported.value_or(multi.size());
  return kSCardSuccess;
}

TSCardResult TFakePCSC::GetStatusChange(TSCardContext ctx, std::uint32_t timeoutMs, TSCardReaderState& state) {
  calls.push_back("GetStatusChange " + Hex(ctx) + " " + std::to_string(timeoutMs) + " [" + state.reader + "] " +
                  std::to_string(state.currentState));
  if (statusResult != kSCardSuccess) return statusResult;
  state.eventState = eventState;
  // Only as much ATR as fits in `state.atr` is copied; `atrLength` still reports the card's whole
  // ATR unless `atrLengthReported` overrides it.
  const size_t n = std::min(card.atr.size(), state.atr.size());
  std::copy_n(card.atr.begin(), n, state.atr.begin());
  state.atrLength = atrLengthReported.value_or(card.atr.size());
  return kSCardSuccess;
}

TSCardResult TFakePCSC::Connect(TSCardContext ctx, const std::string& reader, std::uint32_t shareMode,
                                std::uint32_t preferredProtocols, TSCardHandle& card, std::uint64_t& activeProtocol) {
  calls.push_back("Connect " + Hex(ctx) + " [" + reader + "] " + std::to_string(shareMode) + " " +
                  std::to_string(preferredProtocols));
  if (connectResult != kSCardSuccess) return connectResult;
  card = handle;
  activeProtocol = protocol;
  return kSCardSuccess;
}

TSCardResult TFakePCSC::BeginTransaction(TSCardHandle card) {
  calls.push_back("BeginTransaction " + Hex(card));
  return beginResult;
}

TSCardResult TFakePCSC::EndTransaction(TSCardHandle card, std::uint32_t disposition) noexcept {
  calls.push_back("EndTransaction " + Hex(card) + " " + std::to_string(disposition));
  return kSCardSuccess;
}

TSCardResult TFakePCSC::Disconnect(TSCardHandle card, std::uint32_t disposition) noexcept {
  calls.push_back("Disconnect " + Hex(card) + " " + std::to_string(disposition));
  return kSCardSuccess;
}

TSCardResult TFakePCSC::Transmit(TSCardHandle card, std::uint64_t proto, const std::uint8_t* send,
                                 std::size_t sendLength, std::uint8_t* reply, std::uint64_t& replyLength) {
  const TBytes command(send, send + sendLength);
  calls.push_back("Transmit " + Hex(card) + " " + std::to_string(proto) + " " + HexOf(command) + " " +
                  std::to_string(replyLength));
  commands.push_back(command);
  TReply r;
  // Each queued reply serves one command, in order; once the queue is empty, the model answers
  // from its file system.
  if (!queuedReplies.empty()) {
    r = queuedReplies.front();
    queuedReplies.pop_front();
  } else {
    r.bytes = this->card.Answer(command);
  }
  // A scripted failure leaves both `reply` and `replyLength` untouched.
  if (r.result != kSCardSuccess) return r.result;
  std::memcpy(reply, r.bytes.data(), std::min<std::uint64_t>(r.bytes.size(), replyLength));
  // The length can be made to disagree with the bytes actually copied, e.g. a reply longer than
  // the buffer.
  replyLength = r.lengthReported.value_or(r.bytes.size());
  return kSCardSuccess;
}
