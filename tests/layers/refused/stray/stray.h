#pragma once
// A folder outside the layer order.
