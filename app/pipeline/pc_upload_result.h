#pragma once

// Success value of an upload. It carries nothing: completing without an error is the result.
struct PcUploadResult
{
};
