// Where an icon of one size sits centred in a client area.
#pragma once

// (client - icon + 1) / 2, the division truncating toward zero as C++'s
// does: an icon larger than the client area starts left of or above it.
constexpr int CentredIconOffset(int nClient, int nIcon)
{
    return (nClient - nIcon + 1) / 2;
}
