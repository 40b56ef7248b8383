// story, for tests only.
#pragma once

#include "story.h"

// The drawing offset of the scene's threads: the island's offset (and the shift of a scene
// drawn for the island 272 pixels to the left) on the island, none off it.
void storySetOffset(const StoryScene *scene, bool isOnIsland);
