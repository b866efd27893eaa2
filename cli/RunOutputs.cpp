// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunOutputs.h"

#include "CaptureFiles.h"
#include "HeadlessRun.h"
#include "HeadlessTest.h"
#include "MetricsFile.h"
#include "MetricsText.h"
#include "OutputFile.h"
#include "PacketCapture.h"
#include "RunPlot.h"
#include "RunReport.h"
#include "SampleWriter.h"
#include "ServedFigures.h"
#include "measure/SampleQueue.h"

#include <QJsonDocument>
#include <optional>

namespace {

// Each response time into a CSV file as the run goes, by a writer of its own.
class SamplesOutput final : public RunOutput {
public:
    explicit SamplesOutput(const QString& path) : m_path(path) {}
    // Runs before each run, so with --repeat it finds the last run's objects still there. The
    // writer was built over the queue and the file, so it goes first, then the queue, and only
    // then is the file opened again. When the opening fails, both pointers stay null.
    bool open(QString& failure) override {
        m_writer.reset();
        m_queue.reset();
        if (!m_file.open(m_path, failure))
            return false;
        // A new queue for each run, so that no time left from an earlier run can end up in this
        // one's file.
        m_queue = std::make_unique<SampleQueue>();
        m_writer = std::make_unique<SampleWriter>(*m_queue, m_file);
        return true;
    }
    // Lends the queue and keeps owning it: the pointer holds until the next open() or the end of
    // this output. Called before open(), it would hand over null.
    void wire(RunWiring& wiring) override { wiring.samples = m_queue.get(); }
    // Uses the writer unchecked, so it needs an open() that succeeded before it.
    bool finish(const RunOutcome&, const ExchangeRecorder&, QString& failure) override {
        return m_writer->finish(failure);
    }

private:
    QString m_path;
    // The order of these three matters at destruction, which goes from the last to the first: the
    // writer, then its queue, then the file.
    OutputFile m_file;
    std::unique_ptr<SampleQueue> m_queue;
    std::unique_ptr<SampleWriter> m_writer;
};

// What the connections sent and received, as pcap, written as the run goes.
class CaptureOutput final : public RunOutput {
public:
    // Keeps a reference to the options, which have to outlive this output.
    explicit CaptureOutput(const RunOptions& options)
        : m_options(options),
          m_files(options.capturePath, options.captureLimitBytes, options.captureFiles) {}
    bool open(QString& failure) override {
        // The last run's capture was made over m_files, so it is dropped before those files are
        // opened again.
        m_capture.reset();
        if (!m_files.open(failure))
            return false;
        // Made with the number of event loops, so the options' 0, which stands until they are
        // read, must have been replaced by the real number by now.
        m_capture =
            std::make_unique<PacketCapture>(m_files, m_options.loops, m_options.test->capture);
        return true;
    }
    void wire(RunWiring& wiring) override { wiring.capture = m_capture.get(); }
    bool finish(const RunOutcome&, const ExchangeRecorder&, QString& failure) override {
        return m_capture->finish(failure);
    }

private:
    const RunOptions& m_options;
    CaptureFiles m_files;
    std::unique_ptr<PacketCapture> m_capture;
};

// The response-time histogram and the rate, drawn once the run is over.
class PlotOutput final : public RunOutput {
public:
    PlotOutput(const RunOptions& options) : m_options(options) {}
    bool open(QString& failure) override { return m_file.open(m_options.plotPath, failure); }
    bool finish(const RunOutcome&, const ExchangeRecorder& recorder, QString& failure) override {
        // A run that never began has nothing to draw. That counts as success, and the file is not
        // committed, since DrawRunPlot is what commits it.
        if (!recorder.begun())
            return true;
        // Not every test has a rate limit to give; without one the plot gets none and draws no
        // line for it.
        return DrawRunPlot(m_file, RunTitle(m_options), recorder,
                           m_options.test->rateLimit ? m_options.test->rateLimit(m_options)
                                                     : std::nullopt,
                           failure);
    }

private:
    const RunOptions& m_options;
    OutputFile m_file;
};

// Prometheus's text, rewritten at each interval and at the end.
class MetricsOutput final : public RunOutput {
public:
    MetricsOutput(const RunOptions& options) : m_options(options) {}
    bool open(QString& failure) override {
        // Replaces the last run's MetricsFile in place, so no figures carry over from one repeat
        // to the next.
        m_metrics.emplace(m_options.metricsPath, QLatin1String(m_options.test->name),
                          m_options.test->where(m_options));
        m_metrics->setPercentiles(m_options.percentiles);
        // Written once before anything is measured, so a path that cannot be written fails here
        // and not at the first interval.
        return m_metrics->write(nullptr, failure);
    }
    // The sink is the object inside the optional, which open() replaces, so each run has to be
    // wired after its own open().
    void wire(RunWiring& wiring) override { wiring.intervals.add(*m_metrics); }
    void started(const HeadlessRun& run) override {
        // The function keeps references to this output and to the run, and asks for the parts anew
        // at each call. The run must therefore live as long as m_metrics may call it.
        if (m_options.test->parts)
            m_metrics->setParts([this, &run] { return m_options.test->parts(m_options, run); });
    }
    bool finish(const RunOutcome&, const ExchangeRecorder& recorder, QString& failure) override {
        return m_metrics->finish(recorder, failure);
    }

private:
    const RunOptions& m_options;
    std::optional<MetricsFile> m_metrics;
};

// The figures served over HTTP for Prometheus as the run goes
// (`brindle serve`): the metrics text made at each interval and handed to
// the server's thread whole.
class ServedMetricsOutput final : public RunOutput, private IntervalSink {
public:
    ServedMetricsOutput(const RunOptions& options, ServedFigures& served)
        : m_options(options), m_served(served) {}
    // IntervalSink is a private base, so only code of this class can pass the object on as one.
    void wire(RunWiring& wiring) override { wiring.intervals.add(*this); }
    void started(const HeadlessRun& run) override { m_served.runStarted(m_options, run); }
    // Has no failure to report, so serving the figures never cuts the runs short.
    bool finish(const RunOutcome&, const ExchangeRecorder& recorder, QString&) override {
        m_served.runEnded(recorder);
        return true;
    }

private:
    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) override {
        m_served.intervalEnded(figures, run);
    }

    const RunOptions& m_options;
    // Not owned: it belongs to the caller of RunOutputsOf and has to outlive this output.
    ServedFigures& m_served;
};

// Each run's text report as it ends, and with several the spread of them.
class TextOutput final : public RunOutput {
public:
    TextOutput(const RunOptions& options, std::FILE* out) : m_options(options), m_out(out) {}
    void reported(const ReportedRun& run, int runNumber) override {
        // A single run has number 0 and gets no heading. With --repeat 3 the headings are "run 1
        // of 3" to "run 3 of 3", each after the first set off by an empty line. A run without text
        // gets no heading either.
        if (runNumber > 0 && !run.text.isEmpty())
            std::fprintf(m_out, "%srun %d of %d\n", runNumber > 1 ? "\n" : "", runNumber,
                         m_options.repeat);
        std::fputs(run.text.toUtf8().constData(), m_out);
        // Flushed after each run, so that a reader of a pipe or file sees a report before the next
        // run is over.
        std::fflush(m_out);
    }
    bool allReported(const std::vector<QJsonObject>& reports, const QJsonObject&,
                     QString&) override {
        if (m_options.repeat > 1)
            std::fputs(RepeatSummary(reports).toUtf8().constData(), m_out);
        return true;
    }

private:
    const RunOptions& m_options;
    std::FILE* m_out;
};

// The JSON report of every run, once they are over.
class JsonOutput final : public RunOutput {
public:
    explicit JsonOutput(std::FILE* out) : m_out(out) {}
    // Waits for all the runs, so that `out` gets one JSON document and not several in a row.
    bool allReported(const std::vector<QJsonObject>&, const QJsonObject& document,
                     QString&) override {
        std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), m_out);
        return true;
    }

private:
    std::FILE* m_out;
};

// One JSON object to a line: the intervals go as they end (the interval
// report), and each run's summary once it is reported.
class JsonLinesOutput final : public RunOutput {
public:
    explicit JsonLinesOutput(std::FILE* out) : m_out(out) {}
    void reported(const ReportedRun& run, int runNumber) override {
        // A copy, as the two keys added below belong to the lines alone and must not show in the
        // run's own report.
        QJsonObject summary = run.json;
        summary[QStringLiteral("type")] = QStringLiteral("summary");
        if (runNumber > 0)
            summary[QStringLiteral("run")] = runNumber;
        // The compact form has no line breaks of its own, so the one appended here ends the
        // object's only line.
        std::fputs(QJsonDocument(summary).toJson(QJsonDocument::Compact).append('\n').constData(),
                   m_out);
        std::fflush(m_out);
    }

private:
    std::FILE* m_out;
};

// The JSON report written into a file as well (--output).
class OutputFileOutput final : public RunOutput {
public:
    explicit OutputFileOutput(const QString& path) : m_path(path) {}
    // Opened in prepare() and not in open(), because one file holds all the runs: opening it for
    // each would start it again every time.
    bool prepare(QString& failure) override { return m_file.open(m_path, failure); }
    bool allReported(const std::vector<QJsonObject>&, const QJsonObject& document,
                     QString& failure) override {
        const QByteArray json = QJsonDocument(document).toJson(QJsonDocument::Indented);
        m_file.write(json.constData(), static_cast<std::size_t>(json.size()));
        return m_file.commit(failure);
    }

private:
    QString m_path;
    OutputFile m_file;
};

} // namespace

// The outputs keep references to `options` and `served` and the bare `out`, so all three must
// outlive the vector. Nothing here closes `out`.
std::vector<std::unique_ptr<RunOutput>> RunOutputsOf(const RunOptions& options, std::FILE* out,
                                                     ServedFigures* served) {
    std::vector<std::unique_ptr<RunOutput>> outputs;
    if (!options.outputPath.isEmpty())
        outputs.push_back(std::make_unique<OutputFileOutput>(options.outputPath));
    if (!options.samplesPath.isEmpty())
        outputs.push_back(std::make_unique<SamplesOutput>(options.samplesPath));
    if (!options.plotPath.isEmpty())
        outputs.push_back(std::make_unique<PlotOutput>(options));
    if (!options.capturePath.isEmpty())
        outputs.push_back(std::make_unique<CaptureOutput>(options));
    if (!options.metricsPath.isEmpty())
        outputs.push_back(std::make_unique<MetricsOutput>(options));
    if (served)
        outputs.push_back(std::make_unique<ServedMetricsOutput>(options, *served));
    // Just one of these three writes the reports to `out`. JSON lines come first, so they win when
    // both JSON options are set.
    if (options.jsonLines)
        outputs.push_back(std::make_unique<JsonLinesOutput>(out));
    else if (options.json)
        outputs.push_back(std::make_unique<JsonOutput>(out));
    else
        outputs.push_back(std::make_unique<TextOutput>(options, out));
    return outputs;
}
