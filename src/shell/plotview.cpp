/*
 * Draws data series on a QCustomPlot whose axes either follow the data or stay where the user
 * dragged or zoomed them. addSeries returns an index that the other calls use to name the series,
 * and changing data does not redraw by itself. refresh asks for a draw and merges requests through
 * a single-shot timer; drawNow fits the axes if following and then replots. A left press or the
 * wheel ends following, and a double click resumes it. Marker texts are kept beside the plotted
 * points, for the tooltips.
 */
#include "plotview.h"

#include <QBuffer>
#include <QDir>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "dumpfiles.h"
#include "linktexts.h"
#include "prompter.h"

namespace qrd {

namespace {

// The farthest the mouse may be from a marker's centre, in pixels, and still get its text.
constexpr double kMarkerReachPx = 8;
constexpr double kHeadroom = 0.08;  // above the highest value, so it is not drawn on the frame
// Half a marker (a circle of 9 pixels) and its pen, and a pixel to spare.
constexpr double kMarkerRoomPx = 6;

}  // namespace

PlotView::PlotView(const QString& objectName, QWidget* parent) : QCustomPlot(parent) {
    setObjectName(objectName);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Without tracking, move events come only while a button is held, and mouseMoveEvent shows no
    // tooltip then.
    setMouseTracking(true);
    setMinimumSize(240, 160);
    legend->setVisible(false);
    // Lines of 10^5 points drawn without antialiasing stay within a frame.
    setNotAntialiasedElements(QCP::aeAll);
    drawTimer_ = new QTimer(this);
    drawTimer_->setSingleShot(true);
    connect(drawTimer_, &QTimer::timeout, this, &PlotView::drawNow);
}

void PlotView::setAxisLabels(const QString& x, const QString& y) {
    xAxis->setLabel(x);
    yAxis->setLabel(y);
}

// Sets exactly one of graph and bars, which the other methods test to pick the plottable. Series
// are only ever added at the end, so an index stays valid. The plot owns the plottables.
int PlotView::addSeries(const QString& name, Style style, const QColor& color) {
    Series s{style, nullptr, nullptr, {}};
    if (style == Style::Bars) {
        s.bars = new QCPBars(xAxis, yAxis);
        s.bars->setName(name);
        s.bars->setPen(QPen(color.darker(130)));
        s.bars->setBrush(color);
    } else {
        s.graph = addGraph();
        s.graph->setName(name);
        s.graph->setAdaptiveSampling(true);
        if (style == Style::Line) {
            s.graph->setPen(QPen(color, 1));
            s.graph->setLineStyle(QCPGraph::lsLine);
        } else if (style == Style::Dots) {
            s.graph->setPen(QPen(color, 1));
            s.graph->setLineStyle(QCPGraph::lsNone);
            s.graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 3));
        } else {
            s.graph->setPen(QPen(color, 2));
            s.graph->setLineStyle(QCPGraph::lsNone);
            s.graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 9));
        }
    }
    series_.push_back(s);
    return static_cast<int>(series_.size()) - 1;
}

void PlotView::setPoints(int series, const std::vector<double>& x, const std::vector<double>& y) {
    // An index out of range, a negative one included, makes at() throw.
    Series& s = series_.at(static_cast<std::size_t>(series));
    const QVector<double> keys(x.begin(), x.end());
    const QVector<double> values(y.begin(), y.end());
    if (s.graph) s.graph->setData(keys, values);
    if (s.bars) s.bars->setData(keys, values);
}

void PlotView::appendPoint(int series, double x, double y) {
    Series& s = series_.at(static_cast<std::size_t>(series));
    if (s.graph) s.graph->addData(x, y);
    if (s.bars) s.bars->addData(x, y);
}

void PlotView::setMarkers(int series, std::vector<PlotMarker> markers) {
    Series& s = series_.at(static_cast<std::size_t>(series));
    // std::sort is not stable, so markers with equal x may come in either order.
    std::sort(markers.begin(), markers.end(),
              [](const PlotMarker& a, const PlotMarker& b) { return a.x < b.x; });
    std::vector<double> x, y;
    for (const PlotMarker& m : markers) {
        x.push_back(m.x);
        y.push_back(m.y);
    }
    // Moved only after the loop has read the coordinates.
    s.markers = std::move(markers);
    setPoints(series, x, y);
}

void PlotView::setBars(int series, const std::vector<double>& x, const std::vector<double>& y,
                       double width) {
    Series& s = series_.at(static_cast<std::size_t>(series));
    if (s.bars) s.bars->setWidth(width);
    setPoints(series, x, y);
}

// Empties the containers in place: the series, their styles and their indices survive, and so does
// the bar width.
void PlotView::clearData() {
    for (Series& s : series_) {
        if (s.graph) s.graph->data()->clear();
        if (s.bars) s.bars->data()->clear();
        s.markers.clear();
    }
}

std::vector<QPointF> PlotView::seriesPoints(int series) const {
    const Series& s = series_.at(static_cast<std::size_t>(series));
    std::vector<QPointF> points;
    if (s.graph)
        for (const QCPGraphData& d : *s.graph->data()) points.emplace_back(d.key, d.value);
    if (s.bars)
        for (const QCPBarsData& d : *s.bars->data()) points.emplace_back(d.key, d.value);
    return points;
}

// Measures in pixels under the current axis ranges, so the reach is the same at any zoom. The
// bound shrinks to the best distance so far: after a marker 5 pixels away, one at 6 is passed
// over. On a tie the later marker wins.
std::optional<QString> PlotView::markerTextAt(const QPoint& position) const {
    std::optional<QString> nearest;
    double best = kMarkerReachPx;
    for (const Series& s : series_) {
        for (const PlotMarker& m : s.markers) {
            const double dx = xAxis->coordToPixel(m.x) - position.x();
            const double dy = yAxis->coordToPixel(m.y) - position.y();
            const double distance = std::hypot(dx, dy);
            if (distance <= best) {
                best = distance;
                nearest = m.text;
            }
        }
    }
    return nearest;
}

// Turning following off leaves the axes as they are; turning it on fits and draws at once, without
// waiting for the timer.
void PlotView::setFollowing(bool follow) {
    following_ = follow;
    if (following_) drawNow();
}

// Fits both axes to the union of all series that hold data, then widens them for markers and
// headroom. It only sets the ranges; the caller draws.
void PlotView::follow() {
    bool any = false;
    QCPRange keys, values;
    for (const Series& s : series_) {
        QCPAbstractPlottable* p = s.graph ? static_cast<QCPAbstractPlottable*>(s.graph)
                                          : static_cast<QCPAbstractPlottable*>(s.bars);
        bool found = false;
        const QCPRange k = p->getKeyRange(found);
        if (!found) continue;
        bool valuesFound = false;
        const QCPRange v = p->getValueRange(valuesFound);
        // The first range found is taken whole: expanding the default range of 0 to 0 would pull
        // zero into the keys.
        if (!any) {
            keys = k;
            values = valuesFound ? v : QCPRange(0, 1);
        } else {
            keys.expand(k);
            if (valuesFound) values.expand(v);
        }
        if (s.bars) {
            // A bar reaches half its width beyond its centre.
            const double half = s.bars->width() / 2;
            keys.expand(QCPRange(k.lower - half, k.upper + half));
        }
        any = true;
    }
    if (!any) {
        xAxis->setRange(0, 1);
        yAxis->setRange(0, 1);
        return;
    }
    // A single key has no width to show: 5 to 5 becomes 4 to 6.
    if (keys.size() <= 0) keys = QCPRange(keys.lower - 1, keys.upper + 1);
    // Zero is always in view on the value axis, so values of 20 to 50 show from 0. If all are
    // zero, the next line makes the range 0 to 1.
    values.expand(0.0);
    if (values.size() <= 0) values.upper = values.lower + 1;
    // Room for a marker on an edge (the failure at the last cycle, the highest value): the
    // range grows by as much as half a marker takes at the axis' length in pixels.
    const int width = std::max(axisRect()->width(), minimumWidth() / 2);
    const int height = std::max(axisRect()->height(), minimumHeight() / 2);
    // The room is itself part of the final range, hence the width less both margins: keys 0 to 100
    // on 412 pixels give 100 * 6 / 400 = 1.5, and in the range -1.5 to 101.5 that is 6 pixels.
    const double keyRoom = keys.size() * kMarkerRoomPx / std::max(1.0, width - 2 * kMarkerRoomPx);
    const double valueRoom =
        values.size() * kMarkerRoomPx / std::max(1.0, height - 2 * kMarkerRoomPx);
    // Widened as copies, so that the headroom below is still reckoned from the data's own range.
    QCPRange shownKeys = keys;
    QCPRange shownValues = values;
    for (const Series& s : series_) {
        // Marker series are always graphs, so s.graph can be used unchecked here.
        if (s.style != Style::Markers) continue;
        for (const QCPGraphData& d : *s.graph->data()) {
            shownKeys.expand(QCPRange(d.key - keyRoom, d.key + keyRoom));
            shownValues.expand(QCPRange(d.value - valueRoom, d.value + valueRoom));
        }
    }
    // The larger of marker room and headroom applies, not their sum: values 0 to 50 reach at least
    // 54.
    shownValues.upper = std::max(shownValues.upper, values.upper + values.size() * kHeadroom);
    xAxis->setRange(shownKeys);
    yAxis->setRange(shownValues);
}

// A request while the timer runs is dropped, since the pending draw will show the newest data. A
// hidden plot draws nothing; showEvent asks again.
void PlotView::refresh() {
    if (!isVisible() || drawTimer_->isActive()) return;
    // Before the first draw a full frame counts as elapsed, so the delay is 0.
    const qint64 since = lastDraw_.isValid() ? lastDraw_.elapsed() : kFrameMs;
    drawTimer_->start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
}

void PlotView::drawNow() {
    // A direct call takes the place of any draw still waiting.
    drawTimer_->stop();
    if (following_) follow();
    replot();
    // Restarted after the replot, so the pause is counted from the end of the drawing, however
    // long it took.
    lastDraw_.start();
}

void PlotView::showEvent(QShowEvent* event) {
    QCustomPlot::showEvent(event);
    refresh();
}

QImage PlotView::image() {
    // Data may have changed since the last draw, or the plot may be hidden, so the axes are fitted
    // here too.
    if (following_) follow();
    return toPixmap(0, 0, 1.0).toImage();
}

void PlotView::savePng(Prompter& prompter, const QString& initialName) {
    const QString title = QStringLiteral("保存图像");
    FileDialogOptions options;
    options.title = title;
    options.filterName = QStringLiteral("PNG 图像");
    options.filterPattern = QStringLiteral("*.png");
    options.defaultSuffix = QStringLiteral("png");
    options.initialFolder = QDir::homePath();
    options.initialName = initialName;
    options.confirmOverwrite = true;
    const std::optional<QString> chosen = prompter.saveFileName(options);
    if (!chosen || chosen->isEmpty()) return;

    // The image is encoded in memory first, so a failure to encode leaves the chosen file
    // untouched.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image().save(&buffer, "PNG")) {
        prompter.warning(text::kWarningTitle, QStringLiteral("无法生成图像 %1").arg(*chosen));
        return;
    }
    if (const auto failure = SaveWholeFile(*chosen, png))
        prompter.warning(text::kWarningTitle,
                         QStringLiteral("无法写入文件 %1\r\n%2").arg(*chosen, failure->reason));
}

// A plain left click is enough to stop following, as no movement is checked.
void PlotView::mousePressEvent(QMouseEvent* event) {
    // Dragging takes the axes from the data.
    if (event->button() == Qt::LeftButton) following_ = false;
    QCustomPlot::mousePressEvent(event);
}

void PlotView::mouseDoubleClickEvent(QMouseEvent* event) {
    QCustomPlot::mouseDoubleClickEvent(event);
    // The first press of the double click has already ended following, so it is switched back on
    // here.
    setFollowing(true);
}

void PlotView::mouseMoveEvent(QMouseEvent* event) {
    QCustomPlot::mouseMoveEvent(event);
    if (event->buttons() != Qt::NoButton) return;
    const QPoint at = event->position().toPoint();
    if (const auto text = markerTextAt(at))
        QToolTip::showText(event->globalPosition().toPoint(), *text, this);
    else
        QToolTip::hideText();
}

void PlotView::wheelEvent(QWheelEvent* event) {
    // Otherwise the next drawNow would fit the axes again and undo the zoom.
    following_ = false;
    QCustomPlot::wheelEvent(event);
}

}  // namespace qrd
