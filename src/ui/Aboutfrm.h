#pragma once
// TAboutForm: the panel inside the about window. It builds its own six labels
// and publishes the texts of four of them as string properties that keep no
// copy of their own: reading one returns its label's text, writing one sets
// that text at once.

#include <QFont>
#include <QFrame>
#include <QString>

class QLabel;
class QPaintEvent;

namespace kw {

class TAboutForm : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString Progname READ Progname WRITE setProgname)
  Q_PROPERTY(QString Ver READ Ver WRITE setVer)
  Q_PROPERTY(QString Compname READ Compname WRITE setCompname)
  Q_PROPERTY(QString Copyright READ Copyright WRITE setCopyright)
  Q_PROPERTY(QString Caption READ Caption WRITE setCaption)

 public:
  static constexpr int kDefaultWidth = 281;
  static constexpr int kDefaultHeight = 177;
  // Every label is one line of this height, whatever its text.
  static constexpr int kLabelHeight = 13;

  explicit TAboutForm(QWidget* parent = nullptr);
  ~TAboutForm() override;

  QString Progname() const;
  void setProgname(const QString& text);
  QString Ver() const;
  void setVer(const QString& text);
  QString Compname() const;
  void setCompname(const QString& text);
  QString Copyright() const;
  void setCopyright(const QString& text);

  // The panel's own caption, drawn centred like any panel's. Painting clears
  // it again, so the panel never keeps one (see paintEvent).
  QString Caption() const;
  void setCaption(const QString& text);

  // "MS Sans Serif", 11 pixels high: the desktop's sans-serif at that pixel
  // height, regular weight, no italic, underline or strike-out.
  static QFont LabelFont();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* makeLabel(int left, int top, const QString& text);

  // In the order the constructor creates them.
  QLabel* company_;         // Compname
  QLabel* programName_;     // Progname
  QLabel* notice_;          // "Copyright"
  QLabel* versionNumber_;   // Ver
  QLabel* versionCaption_;  // "Version"
  QLabel* year_;            // Copyright
  QString caption_;
};

}  // namespace kw
