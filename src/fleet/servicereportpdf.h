#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "servicereport.h"

class QPagedPaintDevice;
class QTextDocument;

namespace qrd::fleet {

// The report as a document of headings and tables, with every text from the store escaped
// (ReportText, then HTML) so that it is printed as it is and never read as markup. Each
// endurance run's plot is the image resource RunPlotResource(i): its cycle times with its
// errors, drawn as the reader's page of "卡机历史" draws them, as a picture.
QString ServiceReportHtml(const ServiceReport& report);
QString RunPlotResource(std::size_t run);

// The document the report is printed from: its font and styles, the plots as its resources,
// the report's HTML (the screenshots draw its first page as a picture).
void SetUpServiceReportDocument(const ServiceReport& report, QTextDocument& document);
// The whole report on `device` (a QPdfWriter, or the QPrinter the print dialog set up, on its
// page size): text as text in a Chinese font a PDF embeds, the plots as pictures.
void PaintServiceReport(const ServiceReport& report, QPagedPaintDevice& device);
// The report as a PDF file's bytes, on A4.
QByteArray ServiceReportPdf(const ServiceReport& report);
// The PDF written whole to `path`, or nothing (SaveWholeFile); the reason when not.
std::optional<QString> SaveServiceReport(const ServiceReport& report, const QString& path);

// A file name for the report of `serial`: the characters a file name may not hold replaced.
QString ServiceReportFileName(const QString& serial);

}  // namespace qrd::fleet
