// The widget-position file that lets an outside script tap the kiosk by
// objectName: what it lists, where, and whether a tap there would arrive.
#include "platform/ui_probe.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

using J = nlohmann::ordered_json;

class TestUiProbe : public QObject
{
    Q_OBJECT

    static J byName(const J &doc, const std::string &name)
    {
        for (const J &w : doc["widgets"])
            if (w["name"] == name)
                return w;
        return J();
    }

private slots:
    void offWithoutTheVariable()
    {
        qunsetenv("ORVANTA_UI_PROBE");
        QObject parent;
        QVERIFY(UiProbe::startFromEnvironment(&parent) == nullptr);
    }

    void listsVisibleWidgetsWithTheirPlaceAndWhatCoversThem()
    {
        QTemporaryDir dir;
        QWidget window;
        window.setGeometry(40, 30, 400, 300);
        auto *ok = new QPushButton(QStringLiteral("Pagar"), &window);
        ok->setObjectName(QStringLiteral("payButton"));
        ok->setGeometry(10, 20, 120, 40);
        auto *under = new QPushButton(QStringLiteral("Debajo"), &window);
        under->setObjectName(QStringLiteral("coveredButton"));
        under->setGeometry(10, 100, 120, 40);
        auto *cover = new QWidget(&window); // an overlay that would swallow the tap
        cover->setGeometry(0, 90, 200, 60);
        cover->setObjectName(QStringLiteral("overlay"));
        auto *hidden = new QLabel(QStringLiteral("oculto"), &window);
        hidden->setObjectName(QStringLiteral("hiddenLabel"));
        hidden->hide();
        auto *field = new QLineEdit(&window);
        field->setObjectName(QStringLiteral("secretField"));
        field->setGeometry(200, 20, 150, 30);
        field->setText(QStringLiteral("demo1234"));
        auto *anonymous = new QPushButton(QStringLiteral("Sin nombre"), &window);
        anonymous->setGeometry(200, 200, 120, 40);
        // A list's rows are no widgets: they are listed with the list.
        auto *list = new QListWidget(&window);
        list->setObjectName(QStringLiteral("branchList"));
        list->setGeometry(200, 60, 150, 120);
        list->addItems({QStringLiteral("Centro"), QStringLiteral("Costanera")});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QString path = dir.filePath(QStringLiteral("probe.json"));
        UiProbe probe(path, 60000, nullptr);
        QVERIFY(probe.writeNow());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const J doc = J::parse(file.readAll().toStdString());
        QCOMPARE(doc["seq"].get<int>(), 1);

        const J pay = byName(doc, "payButton");
        QVERIFY(!pay.is_null());
        const QPoint global = ok->mapToGlobal(QPoint(0, 0));
        QCOMPARE(pay["x"].get<int>(), global.x());
        QCOMPARE(pay["y"].get<int>(), global.y());
        QCOMPARE(pay["w"].get<int>(), 120);
        QCOMPARE(pay["h"].get<int>(), 40);
        QCOMPARE(pay["hit"].get<bool>(), true);
        QCOMPARE(pay["text"].get<std::string>(), std::string("Pagar"));

        QCOMPARE(byName(doc, "coveredButton")["hit"].get<bool>(), false);
        QVERIFY(byName(doc, "hiddenLabel").is_null());
        // A field's contents never reach the file.
        const J secret = byName(doc, "secretField");
        QVERIFY(!secret.is_null());
        QVERIFY(!secret.contains("text"));
        QVERIFY(!QString::fromUtf8(doc.dump()).contains(QStringLiteral("demo1234")));
        // Buttons are listed even without a name, by their text.
        bool sawAnonymous = false;
        for (const J &w : doc["widgets"])
            sawAnonymous |= w.value("text", std::string()) == "Sin nombre";
        QVERIFY(sawAnonymous);
        const J rows = byName(doc, "branchList")["rows"];
        QCOMPARE(int(rows.size()), 2);
        QCOMPARE(rows[1]["text"].get<std::string>(), std::string("Costanera"));
        const QRect second = list->visualItemRect(list->item(1));
        const QPoint secondAt = list->viewport()->mapToGlobal(second.topLeft());
        QCOMPARE(rows[1]["x"].get<int>(), secondAt.x());
        QCOMPARE(rows[1]["y"].get<int>(), secondAt.y());

        // A change shows up as a new version; no change keeps the file.
        under->hide();
        QVERIFY(probe.writeNow());
        QVERIFY(probe.writeNow());
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const J again = J::parse(file.readAll().toStdString());
        QCOMPARE(again["seq"].get<int>(), 2);
        QVERIFY(byName(again, "coveredButton").is_null());
    }
};

QTEST_MAIN(TestUiProbe)
#include "tst_ui_probe.moc"
