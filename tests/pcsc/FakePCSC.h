#pragma once
// A scripted stand-in for the nine PC/SC calls: each call is recorded as one line, its result
// and outputs come from the fields below. Card commands go to a card model unless a reply is
// queued for them.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "CnsCard.h"
#include "pcsc/PCSCBinding.h"

class TFakePCSC : public TPCSCBinding {
 public:
  TSCardResult establishResult = kSCardSuccess;
  TSCardContext context = 0x1234;
  TSCardResult listResult = kSCardSuccess;
  std::string readers = std::string("Lettore A\0Lettore B\0", 20);  // the multi-string, final NUL added
  std::optional<std::uint64_t> listLengthReported;                  // else the multi-string's length
  TSCardResult statusResult = kSCardSuccess;
  std::uint64_t eventState = kSCardStatePresent;
  std::optional<std::uint64_t> atrLengthReported;  // else the card's ATR length
  TSCardResult connectResult = kSCardSuccess;
  TSCardHandle handle = 0x5678;
  std::uint64_t protocol = 2;
  TSCardResult beginResult = kSCardSuccess;
  TSCardResult releaseResult = kSCardSuccess;

  struct TReply {
    TSCardResult result = kSCardSuccess;
    TBytes bytes;
    std::optional<std::uint64_t> lengthReported;
  };
  // Replies used, in order, before the card model answers.
  std::deque<TReply> queuedReplies;
  TCnsCardModel card;

  std::vector<std::string> calls;
  std::vector<TBytes> commands;

  TSCardResult EstablishContext(std::uint32_t scope, TSCardContext& ctx) override;
  TSCardResult ReleaseContext(TSCardContext ctx) noexcept override;
  TSCardResult ListReaders(TSCardContext ctx, char* buffer, std::uint64_t& length) override;
  TSCardResult GetStatusChange(TSCardContext ctx, std::uint32_t timeoutMs, TSCardReaderState& state) override;
  TSCardResult Connect(TSCardContext ctx, const std::string& reader, std::uint32_t shareMode,
                       std::uint32_t preferredProtocols, TSCardHandle& card, std::uint64_t& activeProtocol) override;
  TSCardResult BeginTransaction(TSCardHandle card) override;
  TSCardResult EndTransaction(TSCardHandle card, std::uint32_t disposition) noexcept override;
  TSCardResult Disconnect(TSCardHandle card, std::uint32_t disposition) noexcept override;
  TSCardResult Transmit(TSCardHandle card, std::uint64_t protocol, const std::uint8_t* send, std::size_t sendLength,
                        std::uint8_t* reply, std::uint64_t& replyLength) override;
};
