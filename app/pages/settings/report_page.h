// The diagnostics report page: a summary card with the overall state and the progress, one row per
// step with its state, a button that runs the diagnosis again and one that copies the report text.
// It follows the model's run by its refreshes alone.
#pragma once

#include "pages/page.h"

#include "model/records.h"

#include <QList>
#include <QString>

class QVBoxLayout;

namespace kestro {

class AppModel;
class CopyFeedback;
class PageFrame;
class RyButton;
class ReportSummaryCard;
class ReportCopyButton;

// What the page derives from the step list.
struct ReportProgress {
    int count = 10;    // the number of steps; 10 while the list is empty
    int done = 0;      // steps that ended ok or failed
    int position = 0;  // 1 + the index of the first running step; done when none runs
    bool finished = false;
    bool failed = false;

    bool operator==(const ReportProgress &) const = default;
};
ReportProgress reportProgress(const QList<ReportStep> &steps, bool running);

// The run button's text.
QString reportRunLabel(const ReportProgress &progress, bool running);

class ReportPage : public Page {
public:
    static constexpr int kCopiedMs = 2000;

    explicit ReportPage(AppModel &model, QWidget *parent = nullptr);
    void refresh() override;

    // The copy button's copied look; every copy restarts its 2 s.
    CopyFeedback &copied() const { return *_copied; }

private:
    void copyReport();
    void rebuildSteps();

    AppModel &_model;
    PageFrame *_frame;
    ReportSummaryCard *_summary;
    QWidget *_steps;
    QVBoxLayout *_stepRows;
    RyButton *_run;
    ReportCopyButton *_copy;
    CopyFeedback *_copied;
    QString _stepsShown;
};

} // namespace kestro
