#include "services/subscription/subscription_exception.hpp"
#include "services/subscription/subscription_service.hpp"

#include "base/errors/app_exception.hpp"

#include <gtest/gtest.h>

namespace tarvo::subscription {
namespace {

const QString germany = QStringLiteral("vless://id-1@de.example:443?security=tls&sni=de.example#%E5%BE%B7%E5%9B%BD");
const QString japan = QStringLiteral("hy2://secret@jp.example:8443?alpn=h3#Japan%20%3E%3E%3F");

QStringList names(const std::vector<node::NodeProfile> &profiles) {
    QStringList result;
    for (const auto &profile : profiles) {
        result.append(profile.name());
    }
    return result;
}

SubscriptionError errorOf(const QString &text) {
    try {
        (void)SubscriptionService().parse(text);
    } catch (const SubscriptionException &e) {
        return e.error();
    }
    ADD_FAILURE() << "parse did not fail with a SubscriptionException";
    return SubscriptionError::invalidUrl;
}

TEST(SubscriptionServiceTest, PlainListsKeepLineOrderAndSkipWhatTheyCannotUse) {
    struct Case {
        const char *label;
        QString text;
        QStringList names;
    };
    const Case cases[] = {
        {"link, blank line and another scheme", germany + "\n\nss://abc@h:1#x", {"德国"}},
        {"first line no link, third indented in capitals",
         "My subscription\n\n  VLESS://id-2@fr.example:443#France\n" + japan, {"France", "Japan >>?"}},
        {"CR LF line ends and a BOM", QChar(0xFEFF) + germany + "\r\n" + japan + "\r\n", {"德国", "Japan >>?"}},
        {"a bad port costs only that link", "vless://id@h:99999#bad\n" + japan, {"Japan >>?"}},
        {"a bad escape costs only that link", "vless://id%zz@h:443#bad\n" + japan, {"Japan >>?"}},
        {"the same node under another name is dropped", germany + "\n" + QString(germany).replace("#", "#Other"), {"德国"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(names(SubscriptionService().parse(c.text)), c.names);
    }
}

TEST(SubscriptionServiceTest, Base64FormsGiveTheSameProfiles) {
    const QByteArray plain = (germany + "\r\n" + japan).toUtf8();
    const QByteArray standard = plain.toBase64();
    const QByteArray urlSafe = plain.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    ASSERT_TRUE(standard.contains('=') && (standard.contains('+') || standard.contains('/')))
        << "the sample must exercise padding and the alphabets";
    QByteArray wrapped;
    for (qsizetype i = 0; i < standard.size(); i += 20) {
        wrapped += standard.mid(i, 20) + "\r\n";
    }
    QByteArray escaped = standard;
    escaped.replace("+", "%2B").replace("/", "%2f").replace("=", "%3D");
    const QByteArray escapedUrlSafe = QByteArray(urlSafe).replace("-", "%2D").replace("_", "%5f");

    const auto expected = SubscriptionService().parse(germany + "\n" + japan);
    for (const QByteArray &encoded : {standard, QByteArray(standard).replace("=", ""), urlSafe, wrapped, escaped, escapedUrlSafe,
                                      "\xEF\xBB\xBF  " + standard + "\n"}) {
        SCOPED_TRACE(encoded.toStdString());
        const auto profiles = SubscriptionService().parse(QString::fromUtf8(encoded));
        ASSERT_EQ(profiles.size(), expected.size());
        for (std::size_t i = 0; i < profiles.size(); ++i) {
            EXPECT_EQ(profiles[i].id(), expected[i].id());
            EXPECT_EQ(profiles[i].name(), expected[i].name());
        }
    }
}

TEST(SubscriptionServiceTest, TextsWithoutUsableLinksFailWithNoNodes) {
    const QString otherSchemes = QStringLiteral("trojan://pw@h:443#a\r\nss://YWVzOnB3@h:8388#b\n");
    for (const QString &text : {QString(), QStringLiteral("  \n "), otherSchemes,
                                QString::fromLatin1(otherSchemes.toUtf8().toBase64()),
                                QStringLiteral("vless://@h:443\ntuic://nocolon@h:443")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(errorOf(text), SubscriptionError::noNodes);
    }
}

TEST(SubscriptionServiceTest, UndecodableBase64IsAFormatError) {
    const QByteArray notUtf8 = QByteArray("vless://id@h:443#\xff\xfe").toBase64();
    for (const QString &text : {QString::fromLatin1(notUtf8), QStringLiteral("not base64 at all!"),
                                QStringLiteral("QUJDRA=x"), QStringLiteral("QUJDR")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THROW((void)SubscriptionService().parse(text), FormatException);
    }
}

TEST(SubscriptionServiceTest, DefaultNamesOfIpv6NodesReadBack) {
    const auto first = SubscriptionService().parse(QStringLiteral("hy2://pw@[2a02:180:6:1::28e6]:56788"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name(), u"[2a02:180:6:1::28e6]:56788");
    const auto again = SubscriptionService().parse(QStringLiteral("hy2://pw@") + first[0].name());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].host(), u"2a02:180:6:1::28e6");
    EXPECT_EQ(again[0].port(), 56788);
}

TEST(SubscriptionExceptionTest, TextFormNamesTheKind) {
    EXPECT_EQ(SubscriptionException(SubscriptionError::noNodes).text(), u"SubscriptionException(noNodes)");
    const SubscriptionException status(SubscriptionError::httpStatus, 503);
    EXPECT_EQ(status.statusCode(), 503);
    EXPECT_EQ(status.text(), u"SubscriptionException(httpStatus, 503)");
}

} // namespace
} // namespace tarvo::subscription
