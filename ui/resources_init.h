#pragma once

// Makes the compiled-in icons (":/icons/icons/...") reachable; safe to call
// more than once.
void initQuillonResources();
