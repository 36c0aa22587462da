#pragma once
// Reader states and the character that joins the magnetic tracks in a card string.

// What a reader's Status reports: usable exactly when sdAttivo.
enum TStatiDispo { sdStart = 0, sdAttivo = 1, sdTimeout = 2 };

// Declared for completeness of the reader protocol; nothing uses them.
enum TStatoColloquio { scNoData, scAttesa };
enum TCoercitivity { loco, hico };

// Joins the tracks of a swipe in the card string (carriage return).
constexpr char TrackSeparator = 13;
