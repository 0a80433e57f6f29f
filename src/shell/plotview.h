#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <optional>
#include <vector>

#include "qcustomplot.h"

namespace qrd {

class Prompter;

// One marked event of a plot: where it sits and what hovering over it tells.
struct PlotMarker {
    double x = 0;
    double y = 0;
    QString text;
};

// A plot of the program's data: series of points, lines, markers and bars over two axes the
// user may zoom (wheel) and drag. It follows the data (the axes take in everything shown)
// until the user zooms or drags; a double click makes it follow again.
class PlotView final : public QCustomPlot {
    Q_OBJECT
  public:
    enum class Style { Line, Dots, Markers, Bars };

    explicit PlotView(const QString& objectName, QWidget* parent = nullptr);

    void setAxisLabels(const QString& x, const QString& y);
    // A new series drawn over the ones before; its index for the calls below.
    int addSeries(const QString& name, Style style, const QColor& color);

    // Replaces a series' points.
    void setPoints(int series, const std::vector<double>& x, const std::vector<double>& y);
    // Adds one point after the last (x above every x shown), as a running test does.
    void appendPoint(int series, double x, double y);
    void setMarkers(int series, std::vector<PlotMarker> markers);
    // Bars of the given width centred on x.
    void setBars(int series, const std::vector<double>& x, const std::vector<double>& y,
                 double width);
    void clearData();

    // What a series shows, for checks that must not render: its points in order.
    std::vector<QPointF> seriesPoints(int series) const;

    // The text of the marker under a point of the widget, if one is within reach.
    std::optional<QString> markerTextAt(const QPoint& position) const;

    bool following() const { return following_; }
    void setFollowing(bool follow);
    // Draws what changed, at most kFrameMs after the drawing before, so a run that adds a
    // point at a time costs a few drawings a second whatever its speed; a hidden plot is
    // drawn when shown. The axes follow unless the user took them.
    void refresh();
    // Draws now.
    void drawNow();
    static constexpr int kFrameMs = 100;

    // The plot as the widget shows it, at the widget's size.
    QImage image();
    // "保存图像": asks for a file and writes the plot there as PNG.
    void savePng(Prompter& prompter, const QString& initialName);

  protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    struct Series {
        Style style;
        QCPGraph* graph = nullptr;
        QCPBars* bars = nullptr;
        std::vector<PlotMarker> markers;
    };

    void follow();

    std::vector<Series> series_;
    bool following_ = true;
    QTimer* drawTimer_ = nullptr;
    QElapsedTimer lastDraw_;
};

}  // namespace qrd
