/*
 * Runs an operation through an output transaction. The operation writes into the staging folder,
 * its media files are collected and validated, and only then is the folder committed under its
 * final name.
 */
#include "engine/operations/driver.hpp"

#include "engine/output/transaction.hpp"
#include "engine/output/validator.hpp"
#include "engine/process/runner.hpp"

namespace tovalin::engine {

namespace {

bool cancelled(const Engine& engine) {
  return engine.control && engine.control->cancelled && engine.control->cancelled->load();
}

void report_phase(const Engine& engine, EnginePhase phase) {
  // Phase reports are skipped when there is no control or no callback.
  if (engine.control && engine.control->phase && *engine.control->phase) (*engine.control->phase)(phase);
}

}  // namespace

Result<StagedOutputs> run_staged(const Engine& engine, const StagedOperation& operation) {
  auto tx = OutputTransaction::create(operation.output);
  if (!tx) return std::move(tx).error();
  const std::filesystem::path staging = tx->staging_path();

  auto attempts = operation.stage(staging);
  if (!attempts) return std::move(attempts).error();
  auto files = collect_media_files(staging);
  if (!files) return std::move(files).error();

  report_phase(engine, EnginePhase::Validating);
  auto validation = operation.validate(staging, *files);
  if (!validation) return std::move(validation).error();
  // The validator's result carries the attempt count that the staging step reported.
  validation->attempts = *attempts;
  // A cancellation that arrives after the last FFmpeg run still keeps the
  // outputs from being published.
  if (cancelled(engine)) return cancelled_error();

  auto published = std::move(*tx).commit();
  if (!published) return std::move(published).error();
  StagedOutputs out{operation.task, *published, {}, *attempts, {}, std::move(*validation)};
  out.files.reserve(files->size());
  // Reported paths point into the published folder and keep each staged file's name.
  for (const auto& f : *files) out.files.push_back(*published / f.filename());
  return out;
}

}  // namespace tovalin::engine
