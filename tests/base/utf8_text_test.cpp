// A node's link is kept as UTF-8 and compared, trimmed and tested for
// blankness without a QString; each answer must be the QString one.
#include "base/text/utf8_text.h"

#include <gtest/gtest.h>

using namespace zarv;

TEST(Utf8Text, AnswersAsTheQStringWould) {
  const QString samples[] = {
      QString(),
      QStringLiteral(""),
      QStringLiteral("   \t\n"),
      QStringLiteral("vless://id@host:443#Tokyo"),
      QStringLiteral("  trojan://pw@host:443  "),
      QStringLiteral("\u3000ss://abc\u00a0"),
      QStringLiteral(" \u3000 "),
      QStringLiteral("ss://abc#東京 🇯🇵"),
      QStringLiteral("\u00a0 vmess://x"),
  };
  for (const QString &sample : samples) {
    SCOPED_TRACE(sample.toStdString());
    const Utf8Text text(sample);
    EXPECT_EQ(text.toString(), sample);
    EXPECT_EQ(text.isEmpty(), sample.isEmpty());
    EXPECT_EQ(text.isBlank(), sample.trimmed().isEmpty());
    EXPECT_EQ(text.trimmed(), sample.trimmed());
    EXPECT_EQ(text.trimmedUtf8(), sample.trimmed().toUtf8());
    EXPECT_TRUE(text == sample);
    EXPECT_FALSE(text == sample + QLatin1Char('x'));
    EXPECT_EQ(Utf8Text::fromUtf8(sample.toUtf8()), text);
  }
}

TEST(Utf8Text, MalformedBytesAreReadAsAQStringReadsThem) {
  // A stored link is written back as JSON, which takes only valid UTF-8.
  const QByteArray malformed("vless://host\xff\xfe:443#\xc3");
  const Utf8Text text = Utf8Text::fromUtf8(malformed);
  EXPECT_TRUE(QUtf8StringView(text.utf8()).isValidUtf8());
  EXPECT_EQ(text.toString(), QString::fromUtf8(malformed));
  EXPECT_EQ(text, QString::fromUtf8(malformed));
}
