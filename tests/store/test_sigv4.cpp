// Our SigV4 signing against the worked examples of AWS's S3 documentation
// (examplebucket, 24 May 2013, the documentation's example key), and the
// rules those examples rest on.
#include "store/sigv4.h"

#include <QtTest>

using namespace store;

namespace {

const SigningSecret DOC_KEYS{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
const QByteArray DOC_DATE = "20130524T000000Z";
const QByteArray EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

RequestToSign docRequest(const QByteArray &method, const QByteArray &uri, const QByteArray &query,
                         QList<Header> headers, const QByteArray &payload)
{
    headers.append(Header{"Host", "examplebucket.s3.amazonaws.com"});
    headers.append(Header{"x-amz-date", DOC_DATE});
    headers.append(Header{"x-amz-content-sha256", payload});
    return RequestToSign{method, uri, query, headers, payload};
}

} // namespace

class TestSigV4 : public QObject {
    Q_OBJECT
private slots:
    void documentedExamples_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("extraName");
        QTest::addColumn<QByteArray>("extraValue");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("signedHeaders");
        QTest::addColumn<QByteArray>("signature");

        QTest::newRow("GET object, a range") << QByteArray("GET") << QByteArray("/test.txt") << QByteArray()
                                             << QByteArray("Range") << QByteArray("bytes=0-9") << EMPTY
                                             << QByteArray("host;range;x-amz-content-sha256;x-amz-date")
                                             << QByteArray("f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
        // Its key holds '$' (percent-encoded in the path) and its body is
        // "Welcome to Amazon S3."; the Date header is signed too.
        QTest::newRow("PUT object") << QByteArray("PUT") << QByteArray("/test%24file.text") << QByteArray()
                                    << QByteArray("x-amz-storage-class") << QByteArray("REDUCED_REDUNDANCY")
                                    << QByteArray("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072")
                                    << QByteArray("date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class")
                                    << QByteArray("98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
        QTest::newRow("GET bucket lifecycle") << QByteArray("GET") << QByteArray("/") << QByteArray("lifecycle=")
                                              << QByteArray() << QByteArray() << EMPTY
                                              << QByteArray("host;x-amz-content-sha256;x-amz-date")
                                              << QByteArray("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");
        QTest::newRow("GET bucket, list objects") << QByteArray("GET") << QByteArray("/")
                                                  << QByteArray("max-keys=2&prefix=J") << QByteArray() << QByteArray()
                                                  << EMPTY << QByteArray("host;x-amz-content-sha256;x-amz-date")
                                                  << QByteArray("34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
    }
    void documentedExamples()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, uri);
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, extraName);
        QFETCH(QByteArray, extraValue);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, signedHeaders);
        QFETCH(QByteArray, signature);
        QList<Header> extra;
        if (!extraName.isEmpty())
            extra.append(Header{extraName, extraValue});
        if (method == "PUT")
            extra.append(Header{"Date", "Fri, 24 May 2013 00:00:00 GMT"});
        const Signature s = signV4(docRequest(method, uri, query, extra, payload), DOC_KEYS, "us-east-1", "s3", DOC_DATE);
        QCOMPARE(s.signedHeaders, signedHeaders);
        QCOMPARE(s.signatureHex, signature);
        QCOMPARE(s.authorization, "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
                                  "SignedHeaders="
                                      + signedHeaders + ",Signature=" + signature);
        QVERIFY(!s.authorization.contains(DOC_KEYS.secretAccessKey));
    }

    // The documentation shows the GET example's intermediate texts: a wrong
    // signature is found at the step that made it.
    void documentedIntermediateTexts()
    {
        const Signature s = signV4(docRequest("GET", "/test.txt", {}, {{"Range", "bytes=0-9"}}, EMPTY), DOC_KEYS,
                                   "us-east-1", "s3", DOC_DATE);
        QCOMPARE(s.canonicalRequest, QByteArray("GET\n/test.txt\n\n"
                                                "host:examplebucket.s3.amazonaws.com\n"
                                                "range:bytes=0-9\n"
                                                "x-amz-content-sha256:"
                                                + EMPTY + "\n"
                                                          "x-amz-date:20130524T000000Z\n\n"
                                                          "host;range;x-amz-content-sha256;x-amz-date\n"
                                                + EMPTY));
        QCOMPARE(s.stringToSign, QByteArray("AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
                                            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972"));
    }

    // What the server computes does not depend on the order we list headers
    // in, their names' case or runs of spaces in values; anything signed
    // changes the signature.
    void canonicalFormAndSensitivity()
    {
        const RequestToSign base = docRequest("PUT", "/a/b", {}, {{"x-amz-meta-sha256", "abc"}, {"Content-MD5", "xyz=="}},
                                              EMPTY);
        const QByteArray reference = signV4(base, DOC_KEYS, "us-east-1", "s3", DOC_DATE).signatureHex;

        RequestToSign shuffled = base;
        std::reverse(shuffled.headers.begin(), shuffled.headers.end());
        shuffled.headers[0].first = shuffled.headers[0].first.toUpper();
        shuffled.headers[1].second = "  " + shuffled.headers[1].second + "  ";
        QCOMPARE(signV4(shuffled, DOC_KEYS, "us-east-1", "s3", DOC_DATE).signatureHex, reference);

        QList<RequestToSign> changed;
        for (int i = 0; i < 6; ++i)
            changed.append(base);
        changed[0].method = "GET";
        changed[1].canonicalUri = "/a/c";
        changed[2].headers[0].second = "abd";
        changed[3].payloadSha256Hex = QByteArray(64, 'f');
        changed[4].canonicalQuery = "x=1";
        changed[5].headers.append(Header{"if-none-match", "*"});
        for (int i = 0; i < changed.size(); ++i)
            QVERIFY2(signV4(changed[i], DOC_KEYS, "us-east-1", "s3", DOC_DATE).signatureHex != reference,
                     qPrintable(QString::number(i)));
        QVERIFY(signV4(base, DOC_KEYS, "eu-west-1", "s3", DOC_DATE).signatureHex != reference);
        QVERIFY(signV4(base, {"AKIAIOSFODNN7EXAMPLE", "other"}, "us-east-1", "s3", DOC_DATE).signatureHex != reference);
        QVERIFY(signV4(base, DOC_KEYS, "us-east-1", "s3", "20130525T000000Z").signatureHex != reference);
    }

    void uriEncoding_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<bool>("keepSlash");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("unreserved stay") << "AZaz09-_.~" << true << QByteArray("AZaz09-_.~");
        QTest::newRow("slash in a key") << "site 1/L-0001/a+b.bin" << true << QByteArray("site%201/L-0001/a%2Bb.bin");
        QTest::newRow("slash in a value") << "a/b" << false << QByteArray("a%2Fb");
        QTest::newRow("reserved and percent") << "$&=?#%:@," << true << QByteArray("%24%26%3D%3F%23%25%3A%40%2C");
        QTest::newRow("UTF-8, upper-case hex") << QString::fromUtf8("Zürich") << true << QByteArray("Z%C3%BCrich");
    }
    void uriEncoding()
    {
        QFETCH(QString, in);
        QFETCH(bool, keepSlash);
        QFETCH(QByteArray, out);
        QCOMPARE(uriEncode(in.toUtf8(), keepSlash), out);
    }

    void amzDateText()
    {
        QCOMPARE(amzDate(1369353600), QByteArray("20130524T000000Z"));
        QCOMPARE(amzDate(951868799), QByteArray("20000229T235959Z"));
        QCOMPARE(amzDate(253402300800), QByteArray()); // the year 10000
        QCOMPARE(sha256Hex("Welcome to Amazon S3."),
                 QByteArray("44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072"));
    }
};

QTEST_GUILESS_MAIN(TestSigV4)
#include "test_sigv4.moc"
