// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSlider>

// A horizontal slider over whole positions 0..maximumPosition whose value is
// a floating-point number: while the knob is dragged it reports the
// fractional positions in between; released, it settles on the nearest whole
// position. Keys and the wheel move it from whole position to whole
// position: one notch of the wheel is one position, finer wheels and
// touchpads add up to a notch first. Internally the QSlider counts kScale
// steps per position.
class IntervalSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int kScale = 100;

    explicit IntervalSlider(QWidget *parent = nullptr);

    void setMaximumPosition(int positions);
    int maximumPosition() const { return maximum() / kScale; }

    // The position, fractional while between two whole positions.
    double doubleValue() const { return double(value()) / kScale; }
    // Sets the position without sending valueChanged (a program setting the
    // slider is no user change).
    void setDoubleValue(double v);
    // The nearest whole position.
    int position() const { return (value() + kScale / 2) / kScale; }

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void settle();
    void snapAction(int action);
    int wheelRest = 0;
};
