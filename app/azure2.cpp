/*
 * Lets the user correct four text fields of one cloud record. The caller fills them with
 * LoadRecordAzure(), runs the dialog and reads the getters; Button1 accepts and Button2 rejects.
 * Nothing is written back here, and the edits keep their text after a rejection too, so the result
 * must be checked before the getters are used.
 */
#include "azure2.h"
#include "ui_azure2.h"

#include "ClientDataSet.h"

TForm1::TForm1(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    QFont f = font();
    f.setPixelSize(12); // the form's font is given in pixels, not points
    setFont(f);
    setFixedSize(517, 311);
    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(ui->Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    ui->Button1->setDefault(true);
    ui->Button1->setFocus();
}

// Defined here, where ui_azure2.h makes Ui::TForm1 complete; in the header the unique_ptr could
// not delete it.
TForm1::~TForm1() = default;

void TForm1::LoadRecordAzure(const nimbrak::catalogue::TClientDataSet &dataSet)
{
    ui->EditTematAzure->setText(dataSet.FieldByName(QStringLiteral("Temat")).toString());
    ui->EditOpisAzure->setText(dataSet.FieldByName(QStringLiteral("Opis")).toString());
    ui->EditSciezkaLokalAzure->setText(dataSet.FieldByName(QStringLiteral("SciezkaLokal")).toString());
    ui->EditNazwaAzureAzure->setText(dataSet.FieldByName(QStringLiteral("NazwaAzure")).toString());
}

QString TForm1::TematAzure() const { return ui->EditTematAzure->text(); }
QString TForm1::OpisAzure() const { return ui->EditOpisAzure->text(); }
QString TForm1::SciezkaLokalAzure() const { return ui->EditSciezkaLokalAzure->text(); }
QString TForm1::NazwaAzureAzure() const { return ui->EditNazwaAzureAzure->text(); }

void TForm1::Button1Click() { accept(); }
void TForm1::Button2Click() { reject(); }
