#pragma once

#include "platform/Recognition.h"
#include "settings/Settings.h"

#include <QWidget>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tavimor
{

// The texts of the model row.
namespace model_text
{
inline const QString title = QStringLiteral("Modello vocale");
inline const QString none = QStringLiteral("nessuno");
inline QString download(const QString &model, qint64 bytes)
{
    return QStringLiteral("Scarica %1 (%2 MB)").arg(model).arg((bytes + 500000) / 1000000);
}
inline const QString cancel = QStringLiteral("Annulla");
inline QString downloading(const QString &model, qint64 received, qint64 total)
{
    return QStringLiteral("Download di %1: %2 MB su %3 MB")
        .arg(model)
        .arg(received / 1000000)
        .arg((total + 500000) / 1000000);
}
inline const QString why =
    QStringLiteral("Serve per dettare in italiano e nelle altre lingue; l'inglese funziona anche senza.");
} // namespace model_text

// The Dettatura card's row for the recognition model: which one is installed, a button that
// downloads the recommended one (with its size), the progress with a cancel button, and why a
// download failed. Hidden while no model service is attached.
class ModelRow : public QWidget
{
public:
    ModelRow(Settings &settings, QWidget *parent = nullptr);
    ~ModelRow() override;

    // `changed` is called after every change of the models' status (the panel refreshes then).
    void setModels(platform::RecognitionModels *models, std::function<void()> changed);
    // Shows the models' current status.
    void refresh();

private:
    Settings &settings_;
    platform::RecognitionModels *models_ = nullptr;
    QLabel *name_ = nullptr;
    QPushButton *download_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QLabel *message_ = nullptr;
};

} // namespace tavimor
