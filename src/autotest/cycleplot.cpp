/*
 * Turns a run's cycle times into plot series and draws them piece by piece. The model gets one
 * time per cycle and, after a failure, a marker; update() then passes on the cycles past `shown_`.
 * Model and plot are to be cleared together.
 */
#include "cycleplot.h"

namespace qrd {

void RunningMedian::add(std::int64_t value) {
    if (lower_.empty() || value <= lower_.top())
        lower_.push(value);
    else
        upper_.push(value);
    // The smaller half holds the middle value of an odd count and the lower one of an even.
    if (lower_.size() > upper_.size() + 1) {
        // Moving one value restores the balance. 5, 3, 9: 3 pushes 5 up, then 9 sends 5 back, so
        // the medians are 5, 3, 5.
        upper_.push(lower_.top());
        lower_.pop();
    } else if (upper_.size() > lower_.size()) {
        lower_.push(upper_.top());
        upper_.pop();
    }
}

void RunningMedian::clear() {
    lower_ = {};
    upper_ = {};
}

std::optional<std::int64_t> RunningMedian::median() const {
    if (lower_.empty()) return std::nullopt;
    return lower_.top();
}

void CyclePlotModel::clear() {
    cycles_.clear();
    times_.clear();
    medians_.clear();
    markers_.clear();
    median_.clear();
}

void CyclePlotModel::addCycle(std::int64_t ms) {
    // Added first, so that median() below has a value even for the first cycle.
    median_.add(ms);
    cycles_.push_back(static_cast<double>(cycles_.size() + 1));
    times_.push_back(static_cast<double>(ms));
    medians_.push_back(static_cast<double>(*median_.median()));
}

void CyclePlotModel::finish(const RunSummary& summary) {
    if (!StoppedOnFailure(summary.reason)) return;
    // The failed cycle was not counted: after 3 done, the marker stands at 4.
    const int cycle = summary.cycles + 1;
    markers_.push_back({static_cast<double>(cycle), static_cast<double>(summary.failedCycleMs),
                        QStringLiteral("第 %1 次: %2").arg(cycle).arg(StopReasonText(summary))});
}

CyclePlot::CyclePlot(PlotView& view) : view_(view) {
    view_.setAxisLabels(QStringLiteral("次数"), QStringLiteral("每次用时 (ms)"));
    // Added in the order of enum Series, whose values address them later.
    view_.addSeries(QStringLiteral("每次用时"), PlotView::Style::Line, QColor(0x1f, 0x77, 0xb4));
    view_.addSeries(QStringLiteral("中位"), PlotView::Style::Line, QColor(0xff, 0x7f, 0x0e));
    view_.addSeries(QStringLiteral("错误"), PlotView::Style::Markers, QColor(0xd6, 0x27, 0x28));
}

void CyclePlot::update(const CyclePlotModel& model) {
    // Notices a cleared model only while it is smaller than what was drawn.
    if (model.size() < shown_) clear();
    for (; shown_ < model.size(); ++shown_) {
        view_.appendPoint(Times, model.cycles()[shown_], model.times()[shown_]);
        view_.appendPoint(Median, model.cycles()[shown_], model.medians()[shown_]);
    }
    view_.setMarkers(Failures, model.markers());
    view_.refresh();
}

void CyclePlot::clear() {
    view_.clearData();
    shown_ = 0;
    view_.refresh();
}

}  // namespace qrd
