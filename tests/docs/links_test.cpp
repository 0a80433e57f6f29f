#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <map>
#include <vector>

// The documentation's links and pictures: the README, the pages of docs/ and the user manual in
// docs/manual. A newcomer follows them on GitHub, in the installed copy and in the Windows zip;
// one that leads nowhere is found here, every one of them with its file and line.

namespace {

QString Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool IsFence(const QString& line, QString* fence) {
    static const QRegularExpression pattern(QStringLiteral("^ {0,3}(`{3,}|~{3,})"));
    const auto match = pattern.match(line);
    if (match.hasMatch()) *fence = match.captured(1);
    return match.hasMatch();
}

// The text with what Markdown shows as code (fenced and indented blocks, code spans) blanked
// out, so that a `[x](y)` written as an example is no link; lines and columns stay where they
// were, so that a link's line is still its line.
QString WithoutCode(const QString& markdown) {
    static const QRegularExpression heading(QStringLiteral("^ {0,3}#{1,6}([ \\t]|$)"));
    QStringList lines = markdown.split(u'\n');
    QString fence;
    bool paragraph = false;  // an indented line goes on a paragraph, it starts no code
    bool indentedCode = false;
    for (QString& line : lines) {
        QString opened;
        if (!fence.isEmpty()) {
            if (IsFence(line, &opened) && opened.front() == fence.front() &&
                opened.size() >= fence.size() && line.trimmed() == opened)
                fence.clear();
            line.fill(u' ');
        } else if (IsFence(line, &opened)) {
            fence = opened;
            paragraph = indentedCode = false;
            line.fill(u' ');
        } else if (line.trimmed().isEmpty()) {
            paragraph = false;
        } else if (line.startsWith(QStringLiteral("    ")) && (!paragraph || indentedCode)) {
            indentedCode = true;
            line.fill(u' ');
        } else {
            indentedCode = false;
            paragraph = !heading.match(line).hasMatch();
        }
    }
    QString text = lines.join(u'\n');
    // A code span ends at the first run of as many backticks; it may wrap, never across a
    // blank line.
    static const QRegularExpression span(
        QStringLiteral("(?<!`)(`+)(?!`)((?:(?!\\n[ \\t]*\\n).)+?)(?<!`)\\1(?!`)"),
        QRegularExpression::DotMatchesEverythingOption);
    for (auto it = span.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        for (qsizetype i = match.capturedStart(); i < match.capturedEnd(); ++i)
            if (text[i] != u'\n') text[i] = u' ';
    }
    return text;
}

int LineAt(const QString& text, qsizetype offset) {
    return int(QStringView(text).left(offset).count(u'\n')) + 1;
}

struct Link {
    int line;
    QString target;
    bool operator==(const Link&) const = default;
};

// Inline links and pictures, reference definitions, and HTML <a href> / <img src>.
std::vector<Link> LinksIn(const QString& markdown) {
    const QString text = WithoutCode(markdown);
    static const QRegularExpression inlineLink(
        QStringLiteral("!?\\[(?:[^\\[\\]]|\\[[^\\[\\]]*\\])*\\]\\(\\s*(<[^<>\\n]*>|[^\\s()]*)(?:"
                       "\\s+(?:\"[^\"]*\"|'[^']*'))?\\s*\\)"));
    static const QRegularExpression definition(
        QStringLiteral("^ {0,3}\\[[^\\]]+\\]:\\s*(<[^<>\\n]*>|\\S+)"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression html(
        QStringLiteral("<(?:a|img)\\b[^>]*?\\b(?:href|src)\\s*=\\s*\"([^\"]*)\""),
        QRegularExpression::CaseInsensitiveOption);
    std::map<qsizetype, QString> found;  // by offset, so that they come in the file's order
    for (const auto* pattern : {&inlineLink, &definition, &html})
        for (const auto& match : pattern->globalMatch(text)) {
            QString target = match.captured(1);
            if (target.startsWith(u'<') && target.endsWith(u'>')) target = target.mid(1).chopped(1);
            found.emplace(match.capturedStart(1), target);
        }
    std::vector<Link> links;
    for (const auto& [offset, target] : found) links.push_back({LineAt(text, offset), target});
    return links;
}

// The anchor GitHub gives a heading: its text as shown, in lower case, with what is neither a
// letter, a digit, '_', '-' nor a space dropped, each space made '-'.
QString Slug(const QString& heading) {
    QString text = heading;
    static const QRegularExpression picture(QStringLiteral("!\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]*)\\]\\([^)]*\\)"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    text.replace(picture, QStringLiteral("\\1")).replace(link, QStringLiteral("\\1"));
    text.remove(tag);
    QString slug;
    for (const QChar c : text.toLower()) {
        if (c == u' ')
            slug += u'-';
        else if (c.isLetterOrNumber() || c.isMark() || c == u'_' || c == u'-')
            slug += c;
    }
    return slug;
}

// The places a link may name in a Markdown file: each ATX heading's slug (a repeated one gets
// -1, -2, ...) and the explicit anchors <a name="..."> / <a id="..."> and {#...}.
QSet<QString> AnchorsIn(const QString& markdown) {
    static const QRegularExpression heading(
        QStringLiteral("^ {0,3}#{1,6}(?:[ \\t]+(.*?))?[ \\t]*$"));
    static const QRegularExpression closing(QStringLiteral("[ \\t]+#+$"));
    static const QRegularExpression attribute(QStringLiteral("[ \\t]*\\{#([^}\\s]+)\\}$"));
    static const QRegularExpression named(
        QStringLiteral("<a\\b[^>]*?\\b(?:name|id)\\s*=\\s*\"([^\"]+)\""),
        QRegularExpression::CaseInsensitiveOption);
    const QString text = WithoutCode(markdown);
    QSet<QString> anchors;
    for (const auto& match : named.globalMatch(text)) anchors.insert(match.captured(1));
    // A heading is found where code is blanked out, and named by its text as written: a code
    // span's text counts (its backticks are dropped as any punctuation).
    const QStringList blanked = text.split(u'\n');
    const QStringList written = markdown.split(u'\n');
    QHash<QString, int> seen;
    for (qsizetype i = 0; i < blanked.size(); ++i) {
        if (!heading.match(blanked[i]).hasMatch()) continue;
        QString title = heading.match(written[i]).captured(1);
        title.remove(closing);
        if (const auto explicitId = attribute.match(title); explicitId.hasMatch()) {
            anchors.insert(explicitId.captured(1));
            title.truncate(explicitId.capturedStart());
        }
        const QString slug = Slug(title);
        const int count = seen.value(slug);
        anchors.insert(count == 0 ? slug : slug + u'-' + QString::number(count));
        seen[slug] = count + 1;
    }
    return anchors;
}

struct Broken {
    QString file;  // relative to the root
    int line;
    QString target;
    QString why;
};

// Every broken link of the files (paths relative to root), in the files' order.
std::vector<Broken> BrokenLinks(const QDir& root, const QStringList& files) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    QHash<QString, QSet<QString>> anchorCache;
    const auto anchorsOf = [&](const QString& path) -> const QSet<QString>& {
        auto it = anchorCache.find(path);
        if (it == anchorCache.end()) it = anchorCache.insert(path, AnchorsIn(Read(path)));
        return *it;
    };
    std::vector<Broken> broken;
    for (const QString& file : files) {
        const QString source = root.filePath(file);
        const QString folder = QFileInfo(file).path();
        for (const Link& link : LinksIn(Read(source))) {
            const auto fail = [&](const QString& why) {
                broken.push_back({file, link.line, link.target, why});
            };
            if (link.target.isEmpty()) {
                fail(QStringLiteral("leads nowhere"));
                continue;
            }
            if (scheme.match(link.target).hasMatch() ||
                link.target.startsWith(QStringLiteral("//")))
                continue;  // another site's page: not fetched
            if (link.target.startsWith(u'/')) {
                fail(QStringLiteral("an absolute path holds neither on GitHub nor when installed"));
                continue;
            }
            const QString path =
                QUrl::fromPercentEncoding(link.target.section(u'#', 0, 0).toUtf8());
            const QString anchor = QUrl::fromPercentEncoding(link.target.section(u'#', 1).toUtf8());
            const QString target = path.isEmpty() ? file : QDir::cleanPath(folder + u'/' + path);
            if (target.startsWith(QStringLiteral("../"))) {
                fail(QStringLiteral("leads out of the documentation's folder"));
                continue;
            }
            const QFileInfo info(root.filePath(target));
            if (!info.exists()) {
                fail(QStringLiteral("no such file: ") + target);
                continue;
            }
            if (anchor.isEmpty() && !link.target.contains(u'#')) continue;
            if (!target.endsWith(QStringLiteral(".md")) || !info.isFile()) {
                fail(QStringLiteral("an anchor into what is no Markdown page"));
                continue;
            }
            if (!anchorsOf(info.filePath()).contains(anchor))
                fail(QStringLiteral("no heading or anchor \"") + anchor + QStringLiteral("\" in ") +
                     target);
        }
    }
    return broken;
}

// The files whose links are checked: the README, the pages of docs/ and of the user manual.
QStringList DocumentationFiles(const QDir& root) {
    QStringList files;
    if (root.exists(QStringLiteral("README.md"))) files << QStringLiteral("README.md");
    for (const QString& folder : {QStringLiteral("docs"), QStringLiteral("docs/manual")})
        for (const QString& name :
             QDir(root.filePath(folder))
                 .entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
            files << folder + u'/' + name;
    return files;
}

// The source tree, or an installed copy of the documentation the packaging test names.
QDir DocumentationRoot() {
    const QByteArray given = qgetenv("QRD_DOCS_ROOT");
    return QDir(given.isEmpty() ? QStringLiteral(QRD_SOURCE_DIR) : QString::fromLocal8Bit(given));
}

TEST(DocLinks, EveryLinkAndPictureOfTheDocumentationResolves) {
    const QDir root = DocumentationRoot();
    const QStringList files = DocumentationFiles(root);
    EXPECT_TRUE(files.contains(QStringLiteral("README.md"))) << root.path().toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("docs/manual/index.md")))
        << root.path().toStdString();
    int links = 0;
    for (const QString& file : files) links += int(LinksIn(Read(root.filePath(file))).size());
    // A reader of links that found none would pass everything.
    EXPECT_GT(links, 100);
    for (const Broken& link : BrokenLinks(root, files))
        ADD_FAILURE_AT(root.filePath(link.file).toStdString().c_str(), link.line)
            << link.target.toStdString() << ": " << link.why.toStdString();
}

TEST(DocLinks, TheReadmeLinksEveryPageOfDocs) {
    const QDir root = DocumentationRoot();
    QSet<QString> linked;
    for (const Link& link : LinksIn(Read(root.filePath(QStringLiteral("README.md")))))
        linked.insert(QDir::cleanPath(link.target.section(u'#', 0, 0)));
    for (const QString& file : DocumentationFiles(root)) {
        if (file.count(u'/') != 1 || !file.startsWith(QStringLiteral("docs/"))) continue;
        EXPECT_TRUE(linked.contains(file)) << "the README does not link " << file.toStdString();
    }
}

struct SlugCase {
    const char* heading;
    const char* slug;
};

class DocSlug : public ::testing::TestWithParam<SlugCase> {};

TEST_P(DocSlug, IsTheAnchorGitHubGivesTheHeading) {
    EXPECT_EQ(Slug(QString::fromUtf8(GetParam().heading)).toStdString(), GetParam().slug);
}

// The headings' code spans reach Slug without their backticks, as AnchorsIn hands them over.
INSTANTIATE_TEST_SUITE_P(
    Headings, DocSlug,
    ::testing::Values(SlugCase{"Two commands", "two-commands"}, SlugCase{"TLS", "tls"},
                      SlugCase{"Without a window: --run", "without-a-window---run"},
                      SlugCase{"The progress lines (--run ... --progress)",
                               "the-progress-lines---run----progress"},
                      SlugCase{"卡机历史: every reader's history",
                               "卡机历史-every-readers-history"},
                      SlugCase{"The window \"卡机历史\"", "the-window-卡机历史"},
                      SlugCase{"用户手册 / manual", "用户手册--manual"},
                      SlugCase{"整卡: 读、保存、写、比较", "整卡-读保存写比较"},
                      SlugCase{"[The views](fleet.md) of qrd_readers", "the-views-of-qrd_readers"},
                      SlugCase{"<a name=\"whole\">整卡</a>", "整卡"}));

// A small tree with a link of each kind, good and broken: every broken one is reported with its
// file and line, the good ones and what is only code are not.
TEST(DocLinks, ReportsEveryBrokenLinkWithItsFileAndLine) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("docs/manual")));
    const auto write = [&](const QString& name, const char* text) {
        QFile file(root.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("docs/main.png"), "png");
    write(QStringLiteral("README.md"),
          "# qrdtool\n"                                                       // 1
          "![The main window](docs/main.png) [pages](docs/a.md \"Pages\")\n"  // 2
          "[gone](docs/missing.md) and ![gone too](docs/gone.png)\n"          // 3
          "[two](#two-commands) [bad](#three-commands)\n"                     // 4
          "## Two commands\n"                                                 // 5
          "    [indented](code.md)\n"                             // 6: code after a heading
          "\n"                                                    // 7
          "    [indented](code.md)\n"                             // 8: code after a blank line
          "\n"                                                    // 9
          "```\n[fenced](code.md)\n```\n"                         // 10-12
          "`[span](code.md)` and ``a `[x](y)` b``, `a wrapped\n"  // 13
          "[span](code.md)` [web](https://example.com/x.md)\n"    // 14
          "[ref]: docs/nothing.md\n"                              // 15
          "<img src=\"docs/none.png\"> [spaced](<docs/a.md>)\n"   // 16
          "[abs](/docs/a.md) [out](../x.md) [empty]()\n");        // 17
    write(QStringLiteral("docs/a.md"),
          "# Page\n"
          "## Setup\n"
          "## Setup\n"
          "## <a name=\"whole\">整卡: 读、保存</a>\n"
          "## Custom {#own}\n"
          "[up](../README.md#two-commands) [second](#setup-1) [third](#setup-2)\n"      // 6
          "[named](#whole) [slug](#整卡-读保存) [own](#own) [encoded](%E6%95%B4.md)\n"  // 7
          "[manual](manual/) [png](main.png#x)\n");                                     // 8
    write(QStringLiteral("docs/manual/index.md"), "# 手册\n[back](../a.md#page)\n");

    std::vector<std::pair<std::string, int>> found;
    for (const Broken& link : BrokenLinks(root, DocumentationFiles(root)))
        found.emplace_back(link.file.toStdString() + ": " + link.target.toStdString(), link.line);
    const std::vector<std::pair<std::string, int>> expected = {
        {"README.md: docs/missing.md", 3}, {"README.md: docs/gone.png", 3},
        {"README.md: #three-commands", 4}, {"README.md: docs/nothing.md", 15},
        {"README.md: docs/none.png", 16},  {"README.md: /docs/a.md", 17},
        {"README.md: ../x.md", 17},        {"README.md: ", 17},
        {"docs/a.md: #setup-2", 6},        {"docs/a.md: %E6%95%B4.md", 7},
        {"docs/a.md: main.png#x", 8},
    };
    EXPECT_EQ(found, expected);
}

}  // namespace
