#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace playback {

// Handles of streams and syncs; 0 is "none".
using StreamHandle = std::uint32_t;
using SyncHandle = std::uint32_t;

// Called on one of the library's threads. A call with a non-null buffer and length 0 carries the
// server's status text (zero-terminated); calls with data carry the downloaded bytes; a call with a
// null buffer marks the end of the download.
using DownloadCallback = std::function<void(const void* buffer, std::uint32_t length)>;
// Called on one of the library's threads when the sync's event happens on `channel`.
using SyncCallback = std::function<void(SyncHandle sync, StreamHandle channel, std::uint32_t data)>;
// Called on a thread of the library when the open output's device changes (kOutput* below).
using OutputCallback = std::function<void(std::uint32_t event)>;

// Constants of the boundary; their values are part of the contract.
inline constexpr std::uint32_t kVersionMajorMinor = 0x0204;  // high word of GetVersion()

inline constexpr std::uint32_t kStreamStatus = 0x800000;   // status text to the download callback
inline constexpr std::uint32_t kStreamBlock = 0x100000;    // fixed-size download buffer
inline constexpr std::uint32_t kStreamAutoFree = 0x40000;  // freed when its playback ends

inline constexpr std::uint32_t kFilePosEnd = 2;                    // block stream: the download buffer's size
inline constexpr std::uint32_t kFilePosConnected = 4;              // 0 once the download has ended
inline constexpr std::uint32_t kFilePosBuffer = 5;                 // bytes waiting in the download buffer
inline constexpr std::uint64_t kFilePosError = ~std::uint64_t{0};  // -1

inline constexpr std::uint32_t kTagHttp = 3;  // HTTP header block
inline constexpr std::uint32_t kTagIcy = 4;   // ICY (SHOUTcast) header block
inline constexpr std::uint32_t kTagMeta = 5;  // latest in-stream metadata text

inline constexpr std::uint32_t kSyncMeta = 4;      // new metadata
inline constexpr std::uint32_t kSyncDownload = 7;  // download ended

// Output events. The library watches the device it plays on: when that device goes away it plays on
// on the system's default output (kOutputMoved), and moves back once the device asked for in Init is
// listed again (kOutputMoved). With no device left at all (kOutputLost) streams cannot be opened
// (kErrorDevice) and what was playing is silent; kOutputBack follows once a device plays again.
inline constexpr std::uint32_t kOutputLost = 1;
inline constexpr std::uint32_t kOutputBack = 2;
inline constexpr std::uint32_t kOutputMoved = 3;

inline constexpr std::uint32_t kConfigNetPrebuf = 15;
inline constexpr std::uint32_t kConfigNetProxy = 17;
inline constexpr std::uint32_t kConfigNetPlaylist = 21;
// Network time limits in milliseconds (1 or more): connecting and waiting for the first bytes; the
// silence that ends a playing stream; everything from the request until the format is known.
inline constexpr std::uint32_t kConfigNetTimeout = 11;
inline constexpr std::uint32_t kConfigNetReadTimeout = 37;
inline constexpr std::uint32_t kConfigNetOpenTimeout = 0x10001;
// The address of a stream that is about to be asked for (SetConfigPtr, a zero-terminated 8-bit
// string; nullptr drops it): the library begins connecting to it at once with the network
// settings set by then, and a StreamCreateURL of the same address takes that connection over
// with what it has received. Another address, Free, or no take-over within 10 s drops it.
inline constexpr std::uint32_t kConfigNetConnectAhead = 0x10002;

// Last-error codes (ErrorGetCode). Documented for users in the README.
enum ErrorCode : int {
  kOk = 0,
  kErrorMemory = 1,         // out of memory
  kErrorFileOpen = 2,       // the stream could not be opened (refused, dropped, bad HTTP status)
  kErrorDriver = 3,         // no usable audio driver
  kErrorHandle = 5,         // unknown or already freed handle
  kErrorFormat = 6,         // unsupported sample format
  kErrorInit = 8,           // the output is not open
  kErrorAlready = 14,       // the output is already open
  kErrorIllegalParam = 20,  // an argument is out of range
  kErrorDevice = 23,        // no such device
  kErrorNoNet = 32,         // host not found / no network
  kErrorUrl = 33,           // URL empty, malformed or of a scheme other than http/https
  kErrorNotAvailable = 37,  // the requested data is not available
  kErrorTimeout = 40,       // connection or header time-out
  kErrorFileForm = 41,      // the stream's format cannot be decoded
  kErrorSsl = 44,           // TLS failed (certificate not trusted, handshake)
  kErrorAborted = 48,       // the open was called off (StreamAbortOpen)
  kErrorUnknown = -1,
};

struct DeviceInfo {
  std::string name;  // 8-bit text (UTF-8 on Linux)
  bool enabled = true;
  bool isDefault = false;
};

// The audio library as the program sees it. Every call is thread-safe. Calls that fail set the
// calling thread's last error code (ErrorGetCode); calls that succeed set it to kOk.
class AudioLibrary {
 public:
  virtual ~AudioLibrary() = default;

  // 0x0204xxxx for the 2.4 series; the low word is the build.
  virtual std::uint32_t GetVersion() = 0;
  // Opens the output: device -1 is the system default, 0 is "no sound", 1..n the listed devices.
  virtual bool Init(int device, std::uint32_t frequency, std::uint32_t flags) = 0;
  // Closes the output and frees every stream. Returns promptly even while downloads block.
  virtual bool Free() = 0;
  virtual bool SetConfig(std::uint32_t option, std::uint32_t value) = 0;
  virtual bool SetConfigPtr(std::uint32_t option, const void* value) = 0;
  // The calling thread's last error code.
  virtual int ErrorGetCode() = 0;
  // Device 1, 2, ...: false past the last.
  virtual bool GetDeviceInfo(std::uint32_t device, DeviceInfo* info) = 0;
  // Output-wide level 0..1 for every stream, now and later; it stays when the output moves.
  virtual bool SetVolume(float level) = 0;
  // Replaces the receiver of output events (an empty function: none). It holds across Free and Init;
  // once Free or this call returns, the previous receiver is not called any more.
  virtual bool SetOutputCallback(OutputCallback callback) = 0;

  // Blocks while connecting; returns 0 with the error code set on failure.
  virtual StreamHandle StreamCreateURL(const std::string& url, std::uint32_t offset, std::uint32_t flags,
                                       DownloadCallback download) = 0;
  // Every StreamCreateURL in progress returns 0 at once with kErrorAborted; opens that begin later
  // are not affected. For a caller that gives up on a connection it no longer wants.
  virtual bool StreamAbortOpen() = 0;
  // 0 is allowed and does nothing. No callback of the stream runs after this returns.
  virtual bool StreamFree(StreamHandle stream) = 0;
  // kFilePosError when the handle is unknown or the mode is not available.
  virtual std::uint64_t StreamGetFilePosition(StreamHandle stream, std::uint32_t mode) = 0;
  // A copy of the tag data: for kTagIcy/kTagHttp the zero-terminated lines followed by an empty
  // one ("a\0b\0\0"); for kTagMeta the text without its terminator. nullopt when absent.
  virtual std::optional<std::string> ChannelGetTags(StreamHandle stream, std::uint32_t tags) = 0;
  virtual SyncHandle ChannelSetSync(StreamHandle stream, std::uint32_t type, std::uint64_t param,
                                    SyncCallback callback) = 0;
  virtual bool ChannelPlay(StreamHandle stream, bool restart) = 0;
};

}  // namespace playback
