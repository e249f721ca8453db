/*
 * Slider whose integer value is kScale times a position, so fractional values fall between ticks.
 * Releasing the handle snaps the value to position() times kScale, and the setters block signals
 * so that changes made in code are not reported.
 */
#include "platform/IntervalSlider.h"

#include <QSignalBlocker>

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
