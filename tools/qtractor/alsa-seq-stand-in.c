// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the ALSA sequencer, preloaded into Qtractor on machines without one (no /dev/snd/seq,
// as in containers and virtual machines without sound): Qtractor will not start its engines unless its
// MIDI engine opens a sequencer client, though the audio it exports never passes through it. Every call
// that takes a sequencer handle answers here: one client with its ports and queue, no other clients,
// no connections, and no events ever arrive. The calls on plain info structures stay with libasound.
// Build: cc -shared -fPIC -o alsa-seq-stand-in.so alsa-seq-stand-in.c
#include <alsa/asoundlib.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

struct _snd_seq
{
    int idle[2]; // a pipe that is never written: the descriptor Qtractor's input thread polls
    int ports;
};

int snd_seq_open (snd_seq_t** handle, const char* name, int streams, int mode)
{
    (void)name, (void)streams, (void)mode;
    snd_seq_t* seq = calloc (1, sizeof *seq);
    if (seq == NULL)
        return -ENOMEM;
    if (pipe (seq->idle) != 0)
    {
        free (seq);
        return -errno;
    }
    *handle = seq;
    return 0;
}

int snd_seq_close (snd_seq_t* seq)
{
    close (seq->idle[0]);
    close (seq->idle[1]);
    free (seq);
    return 0;
}

int snd_seq_client_id (snd_seq_t* seq)
{
    (void)seq;
    return 128; // the first number the kernel gives a user client
}

int snd_seq_set_client_name (snd_seq_t* seq, const char* name)
{
    (void)seq, (void)name;
    return 0;
}

int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned int caps, unsigned int type)
{
    (void)name, (void)caps, (void)type;
    return seq->ports++;
}

int snd_seq_delete_simple_port (snd_seq_t* seq, int port)
{
    (void)seq, (void)port;
    return 0;
}

int snd_seq_get_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    (void)seq;
    snd_seq_port_info_set_client (info, 128);
    snd_seq_port_info_set_port (info, port);
    return 0;
}

int snd_seq_set_port_info (snd_seq_t* seq, int port, snd_seq_port_info_t* info)
{
    (void)seq, (void)port, (void)info;
    return 0;
}

int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info)
{
    (void)seq, (void)client, (void)info;
    return -ENOENT;
}

int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info)
{
    (void)seq, (void)client, (void)port, (void)info;
    return -ENOENT;
}

int snd_seq_query_next_client (snd_seq_t* seq, snd_seq_client_info_t* info)
{
    (void)seq, (void)info;
    return -ENOENT;
}

int snd_seq_query_next_port (snd_seq_t* seq, snd_seq_port_info_t* info)
{
    (void)seq, (void)info;
    return -ENOENT;
}

int snd_seq_query_port_subscribers (snd_seq_t* seq, snd_seq_query_subscribe_t* subs)
{
    (void)seq, (void)subs;
    return -ENOENT;
}

int snd_seq_subscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void)seq, (void)sub;
    return -ENXIO; // there is nobody to connect to
}

int snd_seq_unsubscribe_port (snd_seq_t* seq, snd_seq_port_subscribe_t* sub)
{
    (void)seq, (void)sub;
    return -ENXIO;
}

int snd_seq_alloc_queue (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_free_queue (snd_seq_t* seq, int q)
{
    (void)seq, (void)q;
    return 0;
}

int snd_seq_control_queue (snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    (void)seq, (void)q, (void)type, (void)value, (void)ev;
    return 0;
}

int snd_seq_get_queue_status (snd_seq_t* seq, int q, snd_seq_queue_status_t* status)
{
    (void)seq, (void)q, (void)status;
    return 0;
}

int snd_seq_get_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    (void)seq, (void)q, (void)tempo;
    return 0;
}

int snd_seq_set_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    (void)seq, (void)q, (void)tempo;
    return 0;
}

int snd_seq_set_queue_timer (snd_seq_t* seq, int q, snd_seq_queue_timer_t* timer)
{
    (void)seq, (void)q, (void)timer;
    return 0;
}

int snd_seq_event_output (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void)seq, (void)ev;
    return 0;
}

int snd_seq_event_output_direct (snd_seq_t* seq, snd_seq_event_t* ev)
{
    (void)seq, (void)ev;
    return 0;
}

int snd_seq_drain_output (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_drop_output (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_drop_input (snd_seq_t* seq)
{
    (void)seq;
    return 0;
}

int snd_seq_remove_events (snd_seq_t* seq, snd_seq_remove_events_t* info)
{
    (void)seq, (void)info;
    return 0;
}

int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev)
{
    (void)seq;
    *ev = NULL;
    return -EAGAIN;
}

int snd_seq_event_input_pending (snd_seq_t* seq, int fetch_sequencer)
{
    (void)seq, (void)fetch_sequencer;
    return 0;
}

int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events)
{
    (void)seq, (void)events;
    return 1;
}

int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* pfds, unsigned int space, short events)
{
    if (space < 1)
        return 0;
    pfds[0].fd = seq->idle[0];
    pfds[0].events = events;
    pfds[0].revents = 0;
    return 1;
}
