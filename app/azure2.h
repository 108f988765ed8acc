#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TForm1;
}

namespace nimbrak::catalogue {
class TClientDataSet;
}

// The correction dialog of a cloud row; hidden until a correction opens it.
class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // Copies Temat, Opis, SciezkaLokal and NazwaAzure of the current record.
    void LoadRecordAzure(const nimbrak::catalogue::TClientDataSet &dataSet);

    QString TematAzure() const;
    QString OpisAzure() const;
    QString SciezkaLokalAzure() const;
    QString NazwaAzureAzure() const;

private slots:
    void Button1Click();
    void Button2Click();

private:
    std::unique_ptr<Ui::TForm1> ui;
};
