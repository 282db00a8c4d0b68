/* Links FFmpeg and SDL2 as the player does. Checks that FFmpeg has only the containers the player
 * plays and no protocol, decodes each file given through its own I/O callback (as the player feeds a
 * stream) and resamples it to 48 kHz stereo float; then plays the last one through SDL's disk driver
 * (the calling script sets SDL_AUDIODRIVER and SDL_DISKAUDIOFILE). */
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"

/* FFmpeg calls this whenever it needs more input; opaque is the FILE that decode passed to
   avio_alloc_context. A short count is a normal result, but the end must be reported as
   AVERROR_EOF, since FFmpeg does not take 0 from a read callback as the end of the data. */
static int readFile(void* opaque, uint8_t* buffer, int size) {
  size_t n = fread(buffer, 1, (size_t)size, opaque);
  return n > 0 ? (int)n : AVERROR_EOF;
}

/* Decodes the file to 48 kHz stereo float; returns the frames made, *pcm the samples (malloc'd). */
static long decode(const char* path, float** pcm) {
  FILE* file = fopen(path, "rb");
  AVFormatContext* format = avformat_alloc_context();
  uint8_t* buffer = av_malloc(4096);
  AVIOContext* io = avio_alloc_context(buffer, 4096, 0, file, readFile, NULL, NULL);
  /* Stays the result of each early exit, so the caller can tell a file that could not be decoded
     from one that gave 0 frames. */
  long frames = -1;
  *pcm = NULL;
  if (!file || !format || !io) return -1;
  /* There is no seek callback, so demuxers have to work by reading forward. */
  io->seekable = 0;
  format->pb = io;
  /* Marks pb as the caller's own: avformat_close_input then leaves it alone, and it is freed
     separately at the end. */
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  /* The context releases its option strings with av_free, so it needs copies from FFmpeg's
     allocator, not literals. */
  format->format_whitelist = av_strdup("mp3,aac,ogg,flac");
  format->protocol_whitelist = av_strdup("");
  /* With no name given, the container is recognised from the bytes alone. A failed open frees the
     context and sets format to NULL, which avformat_close_input accepts. */
  if (avformat_open_input(&format, NULL, NULL, NULL) < 0 || avformat_find_stream_info(format, NULL) < 0) {
    printf("%s: cannot open\n", path);
    goto done;
  }
  const AVCodec* codec = NULL;
  int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (index < 0 || !codec) goto done;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, format->streams[index]->codecpar);
  if (avcodec_open2(context, codec, NULL) < 0) goto done;
  SwrContext* swr = NULL;
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  /* Whatever layout, sample format and rate the decoder has, the output is interleaved: one frame
     is two neighbouring floats, left then right. */
  swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, 48000, &context->ch_layout, context->sample_fmt,
                      context->sample_rate, 0, NULL);
  if (!swr || swr_init(swr) < 0) goto done;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  /* Counted in frames, not floats: four seconds are 192000 frames, or 384000 floats. */
  long capacity = 48000 * 4;
  *pcm = malloc((size_t)capacity * 2 * sizeof(float));
  frames = 0;
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0) {
      /* One packet may give no frame or several, so the decoder is drained before the next packet
         is sent. */
      while (avcodec_receive_frame(context, frame) >= 0) {
        /* Frame n starts at float 2n: with 48000 frames made, writing goes on at float 96000. */
        uint8_t* out = (uint8_t*)(*pcm + frames * 2);
        /* The output limit is the room left, so a longer file cannot write past the buffer. The
           return value is the frames written, which differs from the frames read when the rates
           differ: 1024 at 44100 Hz become about 1114. */
        int got = swr_convert(swr, &out, (int)(capacity - frames), (const uint8_t**)frame->extended_data,
                              frame->nb_samples);
        if (got > 0) frames += got;
      }
    }
    av_packet_unref(packet);
  }
  printf("%s: %s in %s, %d Hz, %d channels: %ld frames at 48 kHz\n", path, codec->name, format->iformat->name,
         context->sample_rate, context->ch_layout.nb_channels, frames);
  av_frame_free(&frame);
  av_packet_free(&packet);
  swr_free(&swr);
  avcodec_free_context(&context);
done:
  avformat_close_input(&format);
  /* Freed through the context because FFmpeg may have replaced the first buffer while probing;
     avio_context_free does not free it. */
  av_freep(&io->buffer);
  avio_context_free(&io);
  fclose(file);
  return frames;
}

/* Joins the registered demuxer names in iteration order, each after a space, and compares the
   whole string, so an extra, absent or reordered name fails the check. */
static void checkFfmpegHasOnlyWhatIsPlayed(void) {
  void* it = NULL;
  const AVInputFormat* demuxer;
  char names[256] = "";
  while ((demuxer = av_demuxer_iterate(&it))) {
    strcat(names, " ");
    strcat(names, demuxer->name);
  }
  printf("FFmpeg %s demuxers:%s\n", av_version_info(), names);
  CHECK(strcmp(names, " aac flac mp3 ogg") == 0, "demuxers:%s", names);
  /* The iteration state belongs to one kind of list, so it starts afresh for the protocols. */
  it = NULL;
  const char* protocol = avio_enum_protocols(&it, 0);
  CHECK(protocol == NULL, "a protocol: %s", protocol);
}

static void checkSdl(const float* pcm, long frames) {
  SDL_SetMainReady();
  printf("SDL %d.%d.%d audio drivers:", SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_PATCHLEVEL);
  for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) printf(" %s", SDL_GetAudioDriver(i));
  printf("\n");
  CHECK(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0, "SDL audio: %s", SDL_GetError());
  SDL_AudioSpec want = {.freq = 48000, .format = AUDIO_F32SYS, .channels = 2, .samples = 1024}, have;
  /* Allowing no changes makes SDL convert for the device if needed, so the samples can be queued
     exactly as decoded. */
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
  CHECK(device != 0, "open: %s", SDL_GetError());
  if (device) {
    /* The size is in bytes, 8 to a frame: 48000 frames are 384000 bytes. A device opens paused, so
       the sound is queued whole before playback starts. */
    SDL_QueueAudio(device, pcm, (Uint32)(frames * 2 * sizeof(float)));
    SDL_PauseAudioDevice(device, 0);
    while (SDL_GetQueuedAudioSize(device) > 0) SDL_Delay(20);
    SDL_CloseAudioDevice(device);
    printf("SDL played %ld frames through %s\n", frames, SDL_GetCurrentAudioDriver());
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

int main(int argc, char** argv) {
  checkFfmpegHasOnlyWhatIsPlayed();
  float* pcm = NULL;
  long frames = 0;
  for (int i = 1; i < argc; ++i) {
    /* Each decode allocates a new buffer, so the previous one is released first; after the loop
       pcm holds the last file's samples. */
    free(pcm);
    frames = decode(argv[i], &pcm);
    /* Each file holds a second of sound. */
    CHECK(frames > 40000 && frames < 60000, "%s: %ld frames", argv[i], frames);
  }
  if (pcm && frames > 0) checkSdl(pcm, frames);
  free(pcm);
  printf(failures ? "audio libraries: %d FAILED\n" : "audio libraries: ok\n", failures);
  return failures ? 1 : 0;
}
