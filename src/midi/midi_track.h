#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "midi/compact_notes.h"
#include "midi/midi_events.h"

namespace sonvaro {

// A track: a sequence of events. It holds either the events themselves or, for the notes track
// of a converted score, their compact form (CompactNotes), from which each event is made when it
// is read. Either way the events, with every field, are what a reader sees:
//
// - Reading (a const track): size(), operator[], at(), front(), back() and iteration give
//   events by value, made on the spot; a compact track is never expanded for that.
// - Editing (a non-const operator[], begin(), push_back, insert, ...) gives the events
//   themselves; a compact track first turns into events (two full events per pair), so that
//   every edit keeps its meaning.
//
// Code that only reads a track it holds non-const uses std::as_const (or a const reference) to
// stay on the compact form.
class MidiTrack {
public:
    using value_type = TrackEvent;
    using size_type = std::size_t;
    using iterator = std::vector<TrackEvent>::iterator;

    // Reads events in order; dereferencing makes the event (a value, not a reference).
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using iterator_concept = std::forward_iterator_tag;
        using value_type = TrackEvent;
        using difference_type = std::ptrdiff_t;
        using reference = TrackEvent;
        using pointer = void;

        const_iterator() = default;
        TrackEvent operator*() const {
            return track_->isCompact_ ? track_->compact_.eventAt(position_) : track_->events_[index_];
        }
        const_iterator& operator++() {
            ++index_;
            if (track_->isCompact_) {
                const auto& entries = track_->compact_.entries();
                if (position_.entry >= entries.size() || position_.second ||
                    entries[position_.entry].programChange) {
                    position_ = {position_.entry + 1, false};
                } else {
                    position_.second = true;
                }
            }
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.index_ == b.index_;
        }

    private:
        friend class MidiTrack;
        const_iterator(const MidiTrack* track, std::size_t index, CompactNotes::Position position)
            : track_(track), index_(index), position_(position) {}
        const MidiTrack* track_ = nullptr;
        std::size_t index_ = 0;
        CompactNotes::Position position_;
    };

    MidiTrack() = default;
    MidiTrack(std::initializer_list<TrackEvent> events) : events_(events) {}
    explicit MidiTrack(std::vector<TrackEvent> events) : events_(std::move(events)) {}
    explicit MidiTrack(CompactNotes notes) : compact_(std::move(notes)), isCompact_(true) {}

    // The compact form, or nullptr when the track holds events.
    const CompactNotes* compact() const { return isCompact_ ? &compact_ : nullptr; }

    // Reading.
    std::size_t size() const { return isCompact_ ? compact_.eventCount() : events_.size(); }
    bool empty() const { return size() == 0; }
    TrackEvent operator[](std::size_t index) const {
        return isCompact_ ? compact_.eventAt(compact_.locate(index)) : events_[index];
    }
    TrackEvent at(std::size_t index) const;
    TrackEvent front() const { return (*this)[0]; }
    TrackEvent back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0, {}}; }
    const_iterator end() const { return {this, size(), {}}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // Editing.
    TrackEvent& operator[](std::size_t index) { return events()[index]; }
    TrackEvent& at(std::size_t index) { return events().at(index); }
    TrackEvent& front() { return events().front(); }
    TrackEvent& back() { return events().back(); }
    iterator begin() { return events().begin(); }
    iterator end() { return events().end(); }
    void push_back(const TrackEvent& event) { events().push_back(event); }
    template <class... Args>
    TrackEvent& emplace_back(Args&&... args) {
        return events().emplace_back(std::forward<Args>(args)...);
    }
    iterator insert(iterator at, const TrackEvent& event) { return events_.insert(at, event); }
    iterator erase(iterator at) { return events_.erase(at); }
    void pop_back() { events().pop_back(); }
    void clear() {
        compact_ = CompactNotes();
        isCompact_ = false;
        events_.clear();
    }
    void reserve(std::size_t n) { events().reserve(n); }

    // Adds `by` to the note number of every note-on; on a compact track without expanding it.
    void raiseNoteOns(std::int64_t by);

    // The events themselves (a compact track is expanded first).
    std::vector<TrackEvent>& events();

private:
    std::vector<TrackEvent> events_;
    CompactNotes compact_;
    bool isCompact_ = false;
};

}  // namespace sonvaro
