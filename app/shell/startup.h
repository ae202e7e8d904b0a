// The module's start-up work before the first frame: the data folder and its access rights.
#pragma once

#include <QString>
#include <QStringList>

#include <thread>

namespace kestro {

// Time each access-rights run may take before it is ended (the start waits for it).
inline constexpr int kAccessRunTimeoutMs = 20000;

struct DataDirPrepared {
    bool created = false;     // the folder exists
    bool ownerSet = false;    // the take-over for Administrators succeeded
    bool rightsSet = false;   // the reset of the access rights succeeded
};

// Creates the data folder with its parents, takes it over for the Administrators group and limits
// it to SYSTEM and Administrators (full control, inherited), running icacls by absolute path.
// begin() starts the work on its own thread, so the fonts, the model and the first page can be
// prepared meanwhile; finish() waits for it and logs what failed. Between the two, data files may
// be read, a write to the data folder first waits for the runs to end (it calls finish()), and the
// event log's lines are kept and appended, in order, once they have ended. Failures are never
// thrown; without the folder icacls is not run.
class DataDirPreparation {
public:
    DataDirPreparation() = default;
    DataDirPreparation(const DataDirPreparation &) = delete;
    DataDirPreparation &operator=(const DataDirPreparation &) = delete;
    ~DataDirPreparation(); // waits, as finish() does

    void begin(int timeoutMs = kAccessRunTimeoutMs);
    DataDirPrepared finish();

private:
    void run(QString dir, int timeoutMs);

    std::thread _worker;
    DataDirPrepared _result;
    QStringList _failures;
    bool _finished = false;
};

// begin() and finish() in one.
DataDirPrepared prepareDataDir(int timeoutMs = kAccessRunTimeoutMs);

} // namespace kestro
