#pragma once
// The frame of a translation mechanism: an abstract language manager, a label whose Caption is
// its text, the hook for the current manager and Translate. Nothing in the program creates a
// manager or sets the hook, so every text stays as written.
#include <QLabel>
#include <QString>
#include <mutex>
#include <string>
#include <vector>

class TCustomLocalizeManager {
 public:
  TCustomLocalizeManager() = default;
  virtual ~TCustomLocalizeManager() = default;
  TCustomLocalizeManager(const TCustomLocalizeManager&) = delete;
  TCustomLocalizeManager& operator=(const TCustomLocalizeManager&) = delete;

  // Throws std::out_of_range("Language code out of range") unless 0 <= value < NumLanguage().
  virtual void SetUserLanguage(int value);
  virtual int GetUserLanguage() const;
  // The language name at `index` (std::out_of_range when there is none).
  virtual std::string GetCampiLang(int index) const;
  // The translation of one text; descendants provide it.
  virtual std::string TranslateText(const std::string& text) = 0;
  // "mm/dd/yyyy" for language 0, else "dd/mm/yyyy".
  virtual std::string DateFormatPattern() const;
  // SetUserLanguage with the name's position (absent: the out-of-range error).
  virtual void SetLanguageByName(const std::string& name);
  virtual bool LanguageExists(const std::string& name) const;

  int UserLanguage() const { return GetUserLanguage(); }
  int NumLanguage() const { return GetNumLanguage(); }

 protected:
  int GetNumLanguage() const;

  mutable std::mutex fLock;
  int fUserLanguage = 0;
  std::vector<std::string> fCampiLang;  // language names; descendants fill it
};

// The current manager: none, and never set by the program.
extern TCustomLocalizeManager* LocalizeManager;

// The manager's translation of `text`; the text unchanged without a manager.
std::string Translate(const std::string& text);
QString Translate(const QString& text);

// A label whose Caption is its text.
class TLocalizedControl : public QLabel {
  Q_OBJECT
  Q_PROPERTY(QString Caption READ GetCaption WRITE SetCaption)
 public:
  using QLabel::QLabel;
  QString GetCaption() const { return text(); }
  void SetCaption(const QString& value) { setText(value); }
};
