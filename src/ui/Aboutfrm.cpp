#include "ui/Aboutfrm.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include "widgets/fonts.h"

namespace kw {

namespace {

// What the mapped labels show until somebody sets their texts; the about
// window always replaces them.
const char* const kInitialProgname = "Program";
const char* const kInitialVer = "1.0";
const char* const kInitialCompname = "Company";
const char* const kInitialCopyright = "2000";

// A label sizes itself to its text: its left and top edges stay, its width
// is the text's width in its own font (leading blanks included) and its
// height is one line.
void setLabelText(QLabel* label, const QString& text) {
  label->setText(text);
  const int width = label->fontMetrics().horizontalAdvance(text);
  label->resize(width, TAboutForm::kLabelHeight);
}

}  // namespace

QFont TAboutForm::LabelFont() {
  QFont font = MsSansSerif(11);
  font.setUnderline(false);
  font.setStrikeOut(false);
  return font;
}

TAboutForm::TAboutForm(QWidget* parent) : QFrame(parent) {
  // A standard panel: one raised bevel, the button-face colour behind it.
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(1);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  company_ = makeLabel(81, 54, QString::fromUtf8(kInitialCompname));
  programName_ = makeLabel(85, 8, QString::fromUtf8(kInitialProgname));
  notice_ = makeLabel(88, 80, QStringLiteral("Copyright"));
  versionNumber_ = makeLabel(152, 32, QString::fromUtf8(kInitialVer));
  versionCaption_ = makeLabel(100, 32, QStringLiteral("Version"));
  year_ = makeLabel(160, 80, QString::fromUtf8(kInitialCopyright));

  resize(kDefaultWidth, kDefaultHeight);
}

TAboutForm::~TAboutForm() {
  delete company_;
  delete programName_;
  delete notice_;
  delete versionNumber_;
  delete versionCaption_;
  delete year_;
}

QLabel* TAboutForm::makeLabel(int left, int top, const QString& text) {
  auto* label = new QLabel(this);
  // Each label carries its own font and colour rather than the panel's.
  label->setFont(LabelFont());
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(palette);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setWordWrap(false);
  label->setMargin(0);
  label->setIndent(0);
  label->move(left, top);
  setLabelText(label, text);
  return label;
}

QString TAboutForm::Progname() const { return programName_->text(); }
void TAboutForm::setProgname(const QString& text) { setLabelText(programName_, text); }

QString TAboutForm::Ver() const { return versionNumber_->text(); }
void TAboutForm::setVer(const QString& text) { setLabelText(versionNumber_, text); }

QString TAboutForm::Compname() const { return company_->text(); }
void TAboutForm::setCompname(const QString& text) { setLabelText(company_, text); }

QString TAboutForm::Copyright() const { return year_->text(); }
void TAboutForm::setCopyright(const QString& text) { setLabelText(year_, text); }

QString TAboutForm::Caption() const { return caption_; }

void TAboutForm::setCaption(const QString& text) {
  if (text == caption_) return;
  caption_ = text;
  update();
}

void TAboutForm::paintEvent(QPaintEvent* event) {
  // Paint as any panel does: the bevel, then the caption centred inside it.
  QFrame::paintEvent(event);
  if (!caption_.isEmpty()) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
  }
  // Then drop the caption: whatever caption the panel was given shows at most
  // until this paint, and the repaint that clearing it asks for shows none.
  setCaption(QString());
}

}  // namespace kw
