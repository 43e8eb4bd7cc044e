#include "widgets/spin_edit.h"

#include <QAccessible>
#include <QLineEdit>
#include <algorithm>
#include <charconv>
#include <optional>

namespace kw {

namespace {
std::optional<long long> WholeNumber(const std::string& text) {
  long long value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}
}  // namespace

SpinEdit::SpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setKeyboardTracking(true);
  setAccelerated(false);
  // Whatever changes the text (typing, the arrows, SetText) tells a screen
  // reader the value it now reads.
  connect(lineEdit(), &QLineEdit::textChanged, this, [this] {
    QAccessibleValueChangeEvent event(this, Value());
    QAccessible::updateAccessibility(&event);
  });
}

void SpinEdit::SetRange(int minValue, int maxValue) {
  min_ = minValue;
  max_ = std::max(minValue, maxValue);
}

void SpinEdit::SetMaxLength(int characters) { lineEdit()->setMaxLength(characters); }

std::string SpinEdit::Text() const { return lineEdit()->text().toStdString(); }

void SpinEdit::SetText(const std::string& text) { lineEdit()->setText(QString::fromStdString(text)); }

int SpinEdit::Value() const {
  const auto number = WholeNumber(Text());
  if (!number) return min_;
  return static_cast<int>(std::clamp<long long>(*number, min_, max_));
}

void SpinEdit::SetValue(int value) { SetText(std::to_string(std::clamp(value, min_, max_))); }

void SpinEdit::stepBy(int steps) { SetValue(Value() + steps); }

QValidator::State SpinEdit::validate(QString&, int&) const {
  // Any text may stand in the field; Value() makes sense of it.
  return QValidator::Acceptable;
}

void SpinEdit::fixup(QString&) const {}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
  StepEnabled enabled = StepNone;
  if (Value() < max_) enabled |= StepUpEnabled;
  if (Value() > min_) enabled |= StepDownEnabled;
  return enabled;
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
  // Leaving the field brings a number outside the range back into it; a text
  // that is no number stays as it is.
  if (const auto number = WholeNumber(Text()); number && (*number < min_ || *number > max_)) SetValue(Value());
  QAbstractSpinBox::focusOutEvent(event);
}

}  // namespace kw
