/*
 * Shows the state of the speech recognition model in one row: its name, a download button,
 * progress with a cancel button, and a line of explanation. The row holds no state of its own;
 * refresh takes one status from the RecognitionModels object and derives every text and visibility
 * from it. Clicks only start or cancel a download, and the result is seen when the changed handler
 * given to setModels leads to another refresh. The models object is borrowed and may be null,
 * which hides the row.
 */
#include "ui/ModelRow.h"

#include "ui/PanelWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimor
{

ModelRow::ModelRow(Settings &settings, QWidget *parent) : QWidget(parent), settings_(settings)
{
    setObjectName(QStringLiteral("modelRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    auto *title = new QLabel(model_text::title, this);
    title->setObjectName(QStringLiteral("modelTitle"));
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("modelName"));
    download_ = new QPushButton(this);
    download_->setObjectName(QStringLiteral("modelDownloadButton"));
    line->addWidget(title);
    line->addWidget(name_, 1);
    line->addWidget(download_);
    column->addLayout(line);

    auto *progressLine = new QHBoxLayout;
    progressLine->setSpacing(8);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("modelProgress"));
    // The bar works in percent, and refresh scales the byte counts to match. In the format, %p
    // becomes the number and the second percent sign stays as text, giving "25 %".
    progress_->setRange(0, 100);
    progress_->setFormat(QStringLiteral("%p %"));
    progress_->setAccessibleName(model_text::title);
    cancel_ = new QPushButton(model_text::cancel, this);
    cancel_->setObjectName(QStringLiteral("modelCancelButton"));
    progressLine->addWidget(progress_, 1);
    progressLine->addWidget(cancel_);
    column->addLayout(progressLine);

    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("modelMessage"));
    message_->setWordWrap(true);
    message_->setFont(ui::panelFont(ui::TextStyle::caption));
    column->addWidget(message_);

    // The address is read from the settings at the click, so an edited one applies to the next
    // download. The buttons exist before setModels is called, hence the null check.
    connect(download_, &QPushButton::clicked, this, [this] {
        if (models_)
            models_->download(settings_.modelDownloadAddress.get());
    });
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (models_)
            models_->cancel();
    });
    setVisible(false);
}

ModelRow::~ModelRow()
{
    // The handler belongs to the panel, which is going away, so it is taken back. The models
    // object therefore has to outlive this row.
    if (models_)
        models_->setChangedHandler(nullptr);
}

void ModelRow::setModels(platform::RecognitionModels *models, std::function<void()> changed)
{
    // The previous object loses its handler before the pointer is replaced, so it can no longer
    // call into the panel. Passing the same object again works too: its handler is cleared and
    // then set anew.
    if (models_)
        models_->setChangedHandler(nullptr);
    models_ = models;
    if (models_)
        models_->setChangedHandler(std::move(changed));
    refresh();
}

void ModelRow::refresh()
{
    setVisible(models_ != nullptr);
    if (!models_)
        return;
    // One status serves the whole method, so the parts of the row agree with each other.
    const auto s = models_->status();
    name_->setText(s.installed.isEmpty() ? model_text::none : s.installed);
    download_->setText(model_text::download(s.offer, s.offerBytes));
    // Needs something on offer and no download running, so a second download cannot be started
    // from here.
    download_->setVisible(!s.offer.isEmpty() && !s.downloading);

    progress_->setVisible(s.downloading);
    cancel_->setVisible(s.downloading);
    // 50 of 200 bytes gives 50 * 100 / 200 = 25. Multiplying first matters, as 50 / 200 in whole
    // numbers would be 0. A total of zero, before the size is known, shows 0 instead of dividing
    // by it.
    progress_->setValue(s.total > 0 ? int(s.received * 100 / s.total) : 0);

    // One line under the row: the progress, else what went wrong, else why a model helps.
    QString message;
    bool problem = false;
    // The first match wins, so an error is not shown while a download is running. With a model
    // installed and nothing wrong, the message stays empty and its line is hidden.
    if (s.downloading) {
        message = model_text::downloading(s.offer, s.received, s.total);
    } else if (!s.error.isEmpty()) {
        message = s.error;
        problem = true;
    } else if (!s.problem.isEmpty()) {
        message = s.problem;
        problem = true;
    } else if (s.installed.isEmpty()) {
        message = model_text::why;
    }
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    QPalette pal = message_->palette();
    // Set on each refresh, so the line returns to the quiet colour once a problem is gone.
    // Problems share the colour of the listening dot.
    pal.setColor(QPalette::WindowText, problem ? ui::colors::listening() : ui::colors::secondary(*this));
    message_->setPalette(pal);
}

} // namespace tavimor
