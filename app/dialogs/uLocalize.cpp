/*
 * Implements the language manager's bookkeeping: the current language index and the list of
 * language names, both read and written under fLock. The Translate functions fall back to the text
 * itself when no manager is set.
 */
#include "dialogs/uLocalize.h"

#include <algorithm>
#include <stdexcept>

#include "AppText.h"

TCustomLocalizeManager* LocalizeManager = nullptr;

void TCustomLocalizeManager::SetUserLanguage(int value) {
  // The range is checked before taking fLock because NumLanguage locks it too, and std::mutex is
  // not recursive.
  if (value < 0 || value >= NumLanguage()) throw std::out_of_range("Language code out of range");
  std::lock_guard<std::mutex> lock(fLock);
  fUserLanguage = value;
}

int TCustomLocalizeManager::GetUserLanguage() const {
  std::lock_guard<std::mutex> lock(fLock);
  return fUserLanguage;
}

std::string TCustomLocalizeManager::GetCampiLang(int index) const {
  std::lock_guard<std::mutex> lock(fLock);
  if (index < 0 || index >= static_cast<int>(fCampiLang.size())) throw std::out_of_range("Language code out of range");
  return fCampiLang[static_cast<size_t>(index)];
}

std::string TCustomLocalizeManager::DateFormatPattern() const {
  return GetUserLanguage() == 0 ? "mm/dd/yyyy" : "dd/mm/yyyy";
}

void TCustomLocalizeManager::SetLanguageByName(const std::string& name) {
  int pos = -1;
  {
    std::lock_guard<std::mutex> lock(fLock);
    auto it = std::find(fCampiLang.begin(), fCampiLang.end(), name);
    if (it != fCampiLang.end()) pos = static_cast<int>(it - fCampiLang.begin());
  }
  // The lock is released before this call because SetUserLanguage locks again; an absent name
  // leaves pos at -1, which SetUserLanguage rejects.
  SetUserLanguage(pos);
}

bool TCustomLocalizeManager::LanguageExists(const std::string& name) const {
  std::lock_guard<std::mutex> lock(fLock);
  return std::find(fCampiLang.begin(), fCampiLang.end(), name) != fCampiLang.end();
}

int TCustomLocalizeManager::GetNumLanguage() const {
  std::lock_guard<std::mutex> lock(fLock);
  return static_cast<int>(fCampiLang.size());
}

std::string Translate(const std::string& text) { return LocalizeManager ? LocalizeManager->TranslateText(text) : text; }

QString Translate(const QString& text) {
  // The QString goes to 8-bit text, through the manager, and back to a QString.
  return LocalizeManager ? QAnsi(LocalizeManager->TranslateText(AnsiOf(text))) : text;
}
