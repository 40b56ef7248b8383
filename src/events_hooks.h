// events, for tests only: the hot-key state.
#pragma once

int eventsIsPaused();
int eventsIsMaxSpeed();
