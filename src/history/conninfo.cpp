/*
 * Reads a libpq connection string, written as keyword=value items or as a URI, into an ordered
 * list of parameters, and hands such a list to a Qt database handle. ParseConnInfo trims the text
 * and picks the grammar; both grammars store through Set, so a keyword appears once in the result.
 * A failed parse gives nullopt and, when the caller passed a place for it, a message.
 * HoldsPassword runs the same parser to learn whether a text gives a password, while Redacted and
 * ApplyConnInfo work on the finished list.
 */
#include "conninfo.h"

#include <QStringList>
#include <algorithm>
#include <cctype>

namespace qrd::history {

namespace {

const QString kUriPrefixes[] = {QStringLiteral("postgresql://"), QStringLiteral("postgres://")};

// Takes ASCII letters, digits and underscores with no digit in front: `sslmode` and `_x1` pass,
// `1a`, `a-b` and an empty key do not. ApplyConnInfo writes keys into the option text unquoted and
// relies on this.
bool IsKeyword(const QString& key) {
    if (key.isEmpty() || key.front().isDigit()) return false;
    for (const QChar ch : key)
        if (!(ch.isLetterOrNumber() && ch.unicode() < 0x80) && ch != u'_') return false;
    return true;
}

// Replaces in place, so a repeated keyword keeps its first position and takes its last value:
// `host=a port=1 host=b` gives host=b, then port=1.
void Set(std::vector<ConnParam>& params, const QString& key, const QString& value) {
    for (ConnParam& p : params)
        if (p.key == key) {
            p.value = value;
            return;
        }
    params.push_back({key, value});
}

// Lets a parser report and leave in one statement. A null `error` skips the message, which is how
// HoldsPassword parses.
std::optional<std::vector<ConnParam>> Fail(QString* error, const QString& why) {
    if (error) *error = QStringLiteral("连接串无效: ") + why;
    return std::nullopt;
}

// %XX as bytes, the whole as UTF-8; a % without two hex digits, or a NUL, is refused as libpq
// refuses it.
std::optional<QString> PercentDecoded(QStringView text) {
    QByteArray bytes;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes += utf8[i];
            continue;
        }
        // Two more bytes must follow the %: in `a%4` i is 1 and the size 3, so i + 2 is out of
        // range. The casts matter because isxdigit is undefined for negative values, which UTF-8
        // bytes are where char is signed.
        if (i + 2 >= utf8.size() || !std::isxdigit(static_cast<unsigned char>(utf8[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(utf8[i + 2])))
            return std::nullopt;
        const int byte = utf8.mid(i + 1, 2).toInt(nullptr, 16);
        if (byte == 0) return std::nullopt;
        bytes += char(byte);
        i += 2;
    }
    // Converting only once all bytes are gathered lets a character escaped as several bytes, such
    // as %E4%B8%AD, come out whole.
    return QString::fromUtf8(bytes);
}

// Cuts the text at its delimiters first and decodes each piece afterwards, so an escaped delimiter
// such as %40 or %2F stays part of the value.
std::optional<std::vector<ConnParam>> ParseUri(const QString& text, QString* error) {
    QString rest;
    for (const QString& prefix : kUriPrefixes)
        if (text.startsWith(prefix)) rest = text.mid(prefix.size());
    std::vector<ConnParam> params;
    const auto decoded = [&](QStringView part, const char* what) -> std::optional<QString> {
        const std::optional<QString> d = PercentDecoded(part);
        if (!d && error)
            *error = QStringLiteral("连接串无效: URI 的%1中有无效的 %% 转义")
                         .arg(QString::fromUtf8(what));
        return d;
    };

    // The authority ends at whichever of / and ? comes first: in `db1?a=b/c` the ? at 3 beats the
    // / at 7, which belongs to the query.
    qsizetype authorityEnd = rest.size();
    for (const QChar end : {u'/', u'?'}) {
        const qsizetype at = rest.indexOf(end);
        if (at >= 0) authorityEnd = std::min(authorityEnd, at);
    }
    QString authority = rest.left(authorityEnd);
    rest = rest.mid(authorityEnd);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QString userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        // The first colon ends the user name, so a password may hold further ones: `u:a:b@db1`
        // gives the password `a:b`.
        const qsizetype colon = userInfo.indexOf(u':');
        const auto user =
            decoded(QStringView(userInfo).left(colon < 0 ? userInfo.size() : colon), "用户名");
        if (!user) return std::nullopt;
        if (!user->isEmpty()) Set(params, QStringLiteral("user"), *user);
        if (colon >= 0) {
            const auto password = decoded(QStringView(userInfo).mid(colon + 1), "密码");
            if (!password) return std::nullopt;
            Set(params, QStringLiteral("password"), *password);
        }
    }
    // host[:port], several separated by commas; an IPv6 address in brackets.
    QStringList hosts, ports;
    // Hosts and ports stay aligned, one entry per comma-separated item, blanks included:
    // `db1:5433,db2` gives host `db1,db2` and port `5433,`. The flags leave a keyword out when its
    // entries are all empty, as splitting an empty authority still yields one item.
    bool anyHost = false, anyPort = false;
    for (const QString& spec : authority.split(u',')) {
        QString host = spec, port;
        if (host.startsWith(u'[')) {
            const qsizetype close = host.indexOf(u']');
            if (close < 0) return Fail(error, QStringLiteral("URI 的 IPv6 地址缺少 ]"));
            port = host.mid(close + 1);
            // For `[::1]:5433` close is 4, so the host is `::1` and the port `:5433`, whose colon
            // is dropped below.
            host = host.mid(1, close - 1);
            if (!port.isEmpty() && !port.startsWith(u':'))
                return Fail(error, QStringLiteral("URI 的 IPv6 地址后只能是 :端口"));
            port = port.mid(1);
        } else if (const qsizetype colon = host.lastIndexOf(u':'); colon >= 0) {
            port = host.mid(colon + 1);
            host = host.left(colon);
        }
        const auto h = decoded(host, "主机");
        const auto p = decoded(port, "端口");
        if (!h || !p) return std::nullopt;
        anyHost = anyHost || !h->isEmpty();
        anyPort = anyPort || !p->isEmpty();
        hosts << *h;
        ports << *p;
    }
    if (anyHost) Set(params, QStringLiteral("host"), hosts.join(u','));
    if (anyPort) Set(params, QStringLiteral("port"), ports.join(u','));

    const qsizetype question = rest.indexOf(u'?');
    const QString path = question < 0 ? rest : rest.left(question);
    // The path still has its leading slash, so a size of 1 names no database and leaves dbname
    // unset.
    if (path.size() > 1) {
        const auto dbname = decoded(QStringView(path).mid(1), "库名");
        if (!dbname) return std::nullopt;
        Set(params, QStringLiteral("dbname"), *dbname);
    }
    if (question >= 0) {
        for (const QString& pair : rest.mid(question + 1).split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            // Covers both a missing = (-1) and an empty keyword (0). Parameters are stored after
            // the authority, so `?host=db2` replaces the host given there.
            if (eq <= 0) return Fail(error, QStringLiteral("URI 的参数须写成 关键字=值"));
            const auto key = decoded(QStringView(pair).left(eq), "参数");
            const auto value = decoded(QStringView(pair).mid(eq + 1), "参数");
            if (!key || !value) return std::nullopt;
            if (!IsKeyword(*key)) return Fail(error, QStringLiteral("URI 中有无效的关键字"));
            // libpq's JDBC-style spelling.
            if (*key == u"ssl" && *value == u"true")
                Set(params, QStringLiteral("sslmode"), QStringLiteral("require"));
            else
                Set(params, *key, *value);
        }
    }
    return params;
}

}  // namespace

bool IsConnUri(const QString& text) {
    for (const QString& prefix : kUriPrefixes)
        if (text.startsWith(prefix)) return true;
    return false;
}

std::optional<std::vector<ConnParam>> ParseConnInfo(const QString& text, QString* error) {
    const QString t = text.trimmed();
    if (IsConnUri(t)) return ParseUri(t, error);
    std::vector<ConnParam> params;
    qsizetype i = 0;
    const qsizetype n = t.size();
    const auto skipSpace = [&] {
        while (i < n && t[i].isSpace()) ++i;
    };
    while (true) {
        skipSpace();
        if (i >= n) break;
        QString key;
        while (i < n && t[i] != u'=' && !t[i].isSpace()) key += t[i++];
        skipSpace();
        if (i >= n || t[i] != u'=') return Fail(error, QStringLiteral("每一项须写成 关键字=值"));
        if (!IsKeyword(key)) return Fail(error, QStringLiteral("有无效的关键字"));
        ++i;
        // Spaces after the = are skipped too, so in `host= port=5433` the host becomes
        // `port=5433`; an empty value before another item has to be written as ''.
        skipSpace();
        QString value;
        if (i < n && t[i] == u'\'') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (t[i] == u'\\' && i + 1 < n) {
                    value += t[i + 1];
                    i += 2;
                } else if (t[i] == u'\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += t[i++];
                }
            }
            if (!closed)
                return Fail(error, QStringLiteral("关键字 %1 的值缺少结尾的单引号").arg(key));
        } else {
            while (i < n && !t[i].isSpace()) {
                // A backslash gives the next character literally, a space included; as the last
                // character of the text it stands for itself.
                if (t[i] == u'\\' && i + 1 < n) ++i;
                value += t[i++];
            }
        }
        Set(params, key, value);
    }
    return params;
}

bool HoldsPassword(const QString& text) {
    const std::optional<std::vector<ConnParam>> params = ParseConnInfo(text, nullptr);
    if (params) {
        return std::any_of(params->begin(), params->end(), [](const ConnParam& p) {
            // libpq takes only the lower-case keyword; any spelling of it is refused all the same.
            return p.key.compare(u"password", Qt::CaseInsensitive) == 0 && !p.value.isEmpty();
        });
    }
    // Malformed: refused when it might hold one rather than stored with it.
    return text.contains(QStringLiteral("password"), Qt::CaseInsensitive) ||
           (IsConnUri(text.trimmed()) && text.contains(u'@'));
}

// Masks each occurrence of the password's text, even within a longer word. An empty password is
// passed over because an empty search text matches at every position.
QString Redacted(QString message, const std::vector<ConnParam>& params) {
    for (const ConnParam& p : params)
        if (p.key == u"password" && !p.value.isEmpty())
            message.replace(p.value, QStringLiteral("******"));
    return message;
}

// On an error the fields set so far remain on `db` while its connect options are not yet replaced,
// so a caller must not open it then.
std::optional<QString> ApplyConnInfo(QSqlDatabase& db, const std::vector<ConnParam>& params) {
    QStringList options;
    for (const ConnParam& p : params) {
        if (p.key == u"host") {
            db.setHostName(p.value);
        } else if (p.key == u"dbname") {
            db.setDatabaseName(p.value);
        } else if (p.key == u"user") {
            db.setUserName(p.value);
        } else if (p.key == u"password") {
            db.setPassword(p.value);
        } else {
            if (p.value.contains(u';'))
                return QStringLiteral(
                           "连接串无效: %1 的值含有分号 (;), Qt 的 PostgreSQL "
                           "驱动无法传递")
                    .arg(p.key);
            QString quoted = p.value;
            // Backslashes are doubled before quotes are escaped; the other order would double the
            // backslash just put before a quote. `it's` goes out as `'it\'s'`.
            quoted.replace(u'\\', QStringLiteral("\\\\"));
            quoted.replace(u'\'', QStringLiteral("\\'"));
            options << p.key + QStringLiteral("='") + quoted + u'\'';
        }
    }
    db.setConnectOptions(options.join(u' '));
    return std::nullopt;
}

}  // namespace qrd::history
