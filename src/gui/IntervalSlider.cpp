// SPDX-License-Identifier: GPL-3.0-or-later
#include "IntervalSlider.h"

#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

IntervalSlider::IntervalSlider(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{
    setSingleStep(kScale);
    setPageStep(kScale);
    setTickInterval(kScale);
    setTickPosition(QSlider::TicksBelow);
    setMaximumPosition(8);
    connect(this, &QSlider::sliderReleased, this, &IntervalSlider::settle);
    connect(this, &QAbstractSlider::actionTriggered, this, &IntervalSlider::snapAction);
}

void IntervalSlider::setMaximumPosition(int positions)
{
    QSignalBlocker block(this);
    setRange(0, positions * kScale);
}

void IntervalSlider::setDoubleValue(double v)
{
    QSignalBlocker block(this);
    setValue(int(std::lround(v * kScale)));
}

void IntervalSlider::settle()
{
    const int whole = position() * kScale;
    if (whole != value())
        setValue(whole);
}

void IntervalSlider::snapAction(int action)
{
    // A step, a page or a jump to either end lands on a whole position
    // (the knob's position can be changed here before the value follows).
    if (action == SliderNoAction || action == SliderMove)
        return;
    const int whole = (sliderPosition() + kScale / 2) / kScale * kScale;
    if (whole != sliderPosition())
        setSliderPosition(whole);
}

void IntervalSlider::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    int delta = angle.y() != 0 ? angle.y() : angle.x();
    if (event->inverted())
        delta = -delta;
    if (invertedControls())
        delta = -delta;
    if (delta == 0 || isSliderDown()) {
        event->ignore();
        return;
    }
    event->accept();
    // A turn the other way starts counting afresh.
    if ((delta > 0) != (wheelRest > 0))
        wheelRest = 0;
    wheelRest += delta;
    constexpr int kNotch = 120; // QWheelEvent's eighths of a degree per notch
    const int notches = wheelRest / kNotch;
    if (notches == 0)
        return;
    wheelRest -= notches * kNotch;
    const int target = std::clamp(position() + notches, 0, maximumPosition()) * kScale;
    if (target != value())
        setValue(target);
}
