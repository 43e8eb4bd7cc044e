#pragma once
// A spin edit: a text field with up and down buttons. Its text may hold
// anything (up to MaxLength characters); Value() reads it as a whole number.

#include <QAbstractSpinBox>
#include <string>

namespace kw {

class SpinEdit : public QAbstractSpinBox {
  Q_OBJECT
  // What a screen reader reads as the box's value and range: the
  // accessibility layer asks a spin box for these properties by name.
  Q_PROPERTY(int value READ Value WRITE SetValue)
  Q_PROPERTY(int minimum READ MinValue)
  Q_PROPERTY(int maximum READ MaxValue)
 public:
  explicit SpinEdit(QWidget* parent = nullptr);

  void SetRange(int minValue, int maxValue);
  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  void SetMaxLength(int characters);

  std::string Text() const;
  void SetText(const std::string& text);

  // The whole number the text holds, kept within MinValue..MaxValue; a text
  // that is not a whole number counts as MinValue.
  int Value() const;
  void SetValue(int value);

  void stepBy(int steps) override;

 protected:
  QValidator::State validate(QString& input, int& pos) const override;
  void fixup(QString& input) const override;
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int min_ = 0;
  int max_ = 100;
};

}  // namespace kw
