#pragma once

#include "shell/base_state.h"

// The state base that both pages derive from; it adds nothing to BaseState.
class StartState : public BaseState {
    Q_OBJECT

public:
    using BaseState::BaseState;
};
