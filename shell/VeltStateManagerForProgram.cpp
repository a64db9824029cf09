/*
 * Runs the program's state machine. The constructor checks the bounds and builds an N×N table of
 * actions. DefineChangeStateAction fills one cell for each ordered pair. RunChangeStateAction asks
 * CheckRequest for a refusal, which it logs and raises; otherwise it moves to the target state
 * before running the action, and moves back when the action returns false or throws.
 * LogFailedAction writes the line for an action that threw, after the state has been restored. A
 * pair must be defined before it is run; an undefined pair is refused, not skipped.
 */
#include "shell/VeltStateManagerForProgram.h"

#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"

namespace {
const std::string kClassName = "TProgramStateManager";
}

TProgramStateManager::TProgramStateManager(std::int32_t statesNumb, std::int32_t initialState,
                                           const TEnvironment& environment)
    : _environment(environment), _iStatesNumb(statesNumb), _iCurrentState(initialState) {
    // States are numbered from 1, so an initial state must lie in 1..statesNumb.
    if (statesNumb < 2) Raise("cannot create-at least two states must be defined");
    if (initialState <= 0 || initialState > statesNumb) Raise("cannot create-initial state does not exist");
    // The table is indexed [from-1][to-1]; with 3 states it holds 3×3 empty functions, and the
    // diagonal stays empty because same-state pairs are refused.
    _aWays.assign(static_cast<std::size_t>(statesNumb), std::vector<TObjectBooleanFunc>(statesNumb));
}

bool TProgramStateManager::StateExists(std::int32_t state) const { return state >= 1 && state <= _iStatesNumb; }

void TProgramStateManager::Raise(const std::string& message) const {
    throw EProgramStateManager(kClassName + " error: " + message);
}

void TProgramStateManager::DefineChangeStateAction(std::int32_t stateFrom, std::int32_t stateTo,
                                                   TObjectBooleanFunc action) {
    if (!StateExists(stateFrom)) Raise("cannot define action-state <from> does not exist");
    if (!StateExists(stateTo)) Raise("cannot define action-state <to> does not exist");
    if (stateFrom == stateTo) Raise("cannot define action-same <from> and <to> states");
    // Defining a pair again replaces its earlier action.
    _aWays[stateFrom - 1][stateTo - 1] = std::move(action);
}

// The reason a request is refused, or empty when it may run.
std::string TProgramStateManager::CheckRequest(std::int32_t stateFrom, std::int32_t stateTo) const {
    const auto number = [](std::int32_t n) { return std::to_string(n); };
    if (!StateExists(stateFrom)) return "cannot run action-starting state ( " + number(stateFrom) + " ) does not exist";
    if (!StateExists(stateTo)) return "cannot run action-ending state ( " + number(stateTo) + " ) does not exist";
    if (stateFrom == stateTo) return "cannot run action-same states ( " + number(stateFrom) + " )";
    // An empty function tests false, which is how an undefined pair is told apart.
    if (!_aWays[stateFrom - 1][stateTo - 1]) {
        return "cannot run action-not defined ( " + number(stateFrom) + "," + number(stateTo) + " )";
    }
    return {};
}

void TProgramStateManager::RunChangeStateAction(const std::string& marker, std::int32_t stateFrom,
                                                std::int32_t stateTo, const TObjectProc& procShowDuringStateChange,
                                                const TObjectProc& procAnnounceStateChanged, TLogData* logData,
                                                bool debugMode) {
    std::string refusal = CheckRequest(stateFrom, stateTo);
    if (!refusal.empty()) {
        // With marker "start", the text becomes "[start] cannot run action-...", both in the log
        // and in the exception.
        if (!marker.empty()) refusal = "[" + marker + "] " + refusal;
        // Logged before raising, so the log keeps the reason even if nobody handles it.
        if (logData != nullptr) {
            logData->LineWrite(_environment.GetLogDataStamp(debugMode, "lib.programstatemanager") + "error-" + refusal);
        }
        Raise(refusal);
    }
    // stateFrom is not compared with the current state; the pair alone picks the action, and the
    // show callback runs before anything changes.
    if (procShowDuringStateChange) procShowDuringStateChange();
    const std::int32_t old = _iCurrentState;
    // The state is switched before the action runs, so the action already sees CurrentState()
    // equal to stateTo.
    _iCurrentState = stateTo;
    // Copy the action: a nested request may redefine this very pair while it runs.
    const TObjectBooleanFunc action = _aWays[stateFrom - 1][stateTo - 1];
    bool succeeded = false;
    try {
        succeeded = action();
    } catch (const std::exception& e) {
        // Half done is not done: a state whose action failed may have no way out.
        _iCurrentState = old;
        LogFailedAction(marker, stateFrom, stateTo, e.what(), logData, debugMode);
        throw;
    } catch (...) {
        _iCurrentState = old;
        LogFailedAction(marker, stateFrom, stateTo, "unknown error", logData, debugMode);
        throw;
    }
    // A false return restores the old state quietly: no log line, no exception, no announcement.
    if (!succeeded) {
        _iCurrentState = old;
        return;
    }
    // The announcement is made only after a successful action.
    if (procAnnounceStateChanged) procAnnounceStateChanged();
}

// Called after the state has been restored, so "state back to" reports the old state: a run from 1
// to 2 that throws in state 1 logs "action failed ( 1,2 )-state back to 1 ( reason )".
void TProgramStateManager::LogFailedAction(const std::string& marker, std::int32_t stateFrom, std::int32_t stateTo,
                                           const std::string& reason, TLogData* logData, bool debugMode) const {
    if (logData == nullptr) return;
    const std::string bracket = marker.empty() ? std::string() : "[" + marker + "] ";
    logData->LineWrite(_environment.GetLogDataStamp(debugMode, "lib.programstatemanager") + "error-" + bracket +
                       "action failed ( " + std::to_string(stateFrom) + "," + std::to_string(stateTo) +
                       " )-state back to " + std::to_string(_iCurrentState) + " ( " + reason + " )");
}
