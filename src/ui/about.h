#pragma once
// Taboutform1: the about window. One TAboutForm panel with the program's
// name, version, web address and year, and a Close button on the panel.
//
// Help > About creates a new window each time (aboutform1 = new
// Taboutform1()); the window shows itself at once and is modeless. Closing
// it only hides it. The windows belong to the application, not to whoever
// created them: they are all released when the application quits or is
// destroyed, so a caller never deletes one.

#include <QWidget>

class QPushButton;

namespace kw {

class TAboutForm;

class Taboutform1 : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 297;
  static constexpr int kClientHeight = 194;

  explicit Taboutform1(QWidget* parent = nullptr);
  ~Taboutform1() override;

  TAboutForm* AboutForm1;
  QPushButton* BitBtn1;  // "&Close", on the panel

 public slots:
  void BitBtn1Click();
};

// The most recently created about window; the application releases it with
// the others, after which this is null again.
extern Taboutform1* aboutform1;

}  // namespace kw
