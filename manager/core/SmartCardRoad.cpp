// The smart-card road: one poll of a PC/SC reader and the card record built from the chip.
// Until it is written a poll reports nothing new, so only the badge reader delivers cards.
#include "core/TSManager.h"

#include "pcsc/CNSReader.h"

int TTSManager::PollSmartCard(int index) { return 0; }

void TTSManager::ReadSmartCardData(TCNSReader& reader) {}
