/*
 * Reads a JUnit XML report back into plain values for a test to compare. One forward pass over the
 * start elements fills a JUnitSuite with the suite's attributes, its properties and its cases in
 * document order. A file that cannot be opened or is not well-formed leaves its reason in error,
 * beside whatever was read up to there.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <map>
#include <vector>

namespace qrd::test {

// A JUnit file as a CI server reads it: the suite's counts and properties, each test case with
// its failure message or its skip.
struct JUnitCase {
    QString name;
    QString outcome;  // "passed", "failure", "skipped"
    QString message;
};
struct JUnitSuite {
    QString name;
    // -1 stays when no testsuite element was read; an element without the attribute gives 0, as
    // toInt does for empty text.
    int tests = -1;
    int failures = -1;
    int skipped = -1;
    std::map<QString, QString> properties;
    std::vector<JUnitCase> cases;
    QString error;
};

inline JUnitSuite ReadJUnit(const QString& path) {
    JUnitSuite suite;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        suite.error = file.errorString();
        return suite;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto attributes = xml.attributes();
        if (xml.name() == u"testsuite") {
            suite.name = attributes.value(QStringLiteral("name")).toString();
            suite.tests = attributes.value(QStringLiteral("tests")).toInt();
            suite.failures = attributes.value(QStringLiteral("failures")).toInt();
            suite.skipped = attributes.value(QStringLiteral("skipped")).toInt();
        } else if (xml.name() == u"property") {
            suite.properties[attributes.value(QStringLiteral("name")).toString()] =
                attributes.value(QStringLiteral("value")).toString();
        } else if (xml.name() == u"testcase") {
            suite.cases.push_back({attributes.value(QStringLiteral("name")).toString(),
                                   QStringLiteral("passed"),
                                   {}});
        } else if (xml.name() == u"failure" || xml.name() == u"skipped") {
            // These elements stand inside their testcase, whose start was read before them, so the
            // last case is the one to change from its initial "passed".
            if (suite.cases.empty()) continue;
            suite.cases.back().outcome =
                xml.name() == u"failure" ? QStringLiteral("failure") : QStringLiteral("skipped");
            suite.cases.back().message = attributes.value(QStringLiteral("message")).toString();
        }
    }
    if (xml.hasError()) suite.error = xml.errorString();
    return suite;
}

}  // namespace qrd::test
