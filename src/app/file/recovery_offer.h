#pragma once

#include <functional>

class QWidget;
class RecoveryStore;
class ScoreDocument;

// Offers each copy a crashed session left in `store` (restore, drop, or later), asking over
// `parent`. A restore first asks `maybeSave` about the open score's unsaved changes; one score per
// window, so the copies after a restored one wait for the next start.
void offerRecovery(RecoveryStore& store, ScoreDocument& document, QWidget* parent,
                   const std::function<bool()>& maybeSave);
